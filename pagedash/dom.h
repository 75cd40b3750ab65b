#pragma once
// Read access to an HTML document parsed with the HTML5 parser. A Document owns the
// parser's output; node handles point into it and live as long as the Document.

#include <gumbo.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pagedash {

using DomNode = const GumboNode*;

class Document {
 public:
  // Parses a complete document (UTF-8; invalid sequences become U+FFFD). Null when
  // the parser gives nothing back.
  static std::optional<Document> parse(std::string_view html);
  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  DomNode root() const;  // the document node

 private:
  explicit Document(GumboOutput* output, std::unique_ptr<const std::string> text);
  GumboOutput* output_ = nullptr;
  // The parser's nodes point into this buffer, so it lives on the heap and never moves
  // with the document (a short string's characters would move with it).
  std::unique_ptr<const std::string> text_;
};

bool is_element(DomNode node);
// Children in document order (elements, text, comments, ...).
std::vector<DomNode> children(DomNode node);
// Every element below `node` (itself included when it is one), depth first in
// document order.
std::vector<DomNode> elements_below(DomNode node);

// The element's local name: lower case for HTML elements, SVG's mixed case inside SVG
// content; absent on non-elements.
std::optional<std::string> tag(DomNode node);
// The value of the first attribute named exactly `name`.
std::optional<std::string> attr(DomNode node, std::string_view name);
// The same with names compared ignoring ASCII case.
std::optional<std::string> attr_ci(DomNode node, std::string_view name);
// The element by its "id" attribute (first in document order), for lookups by callers.
DomNode find_by_id(DomNode root, std::string_view id);

}  // namespace pagedash
