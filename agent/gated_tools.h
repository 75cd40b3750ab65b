#pragma once
// Joining tool sets into the one the turn loop talks to: a chain routes each call by
// name, and a gate asks the user before a tool runs commands or writes files.

#include "agent/model/model.h"
#include "brackwin_core/i18n/i18n.h"

namespace agent {

// The first set's tools, then the second's; a call goes to the first set when it
// defines the name, otherwise to the second.
class ChainedTools final : public Tools {
 public:
  ChainedTools(const Tools& first, const Tools& second) : first_(first), second_(second) {}
  std::vector<ToolDef> defs() const override;
  ToolOutput run(std::string_view name, const Json& arguments) const override;

 private:
  const Tools& first_;
  const Tools& second_;
};

// Asks the approver before `bash`, `edit_file` and `write_file`; a refusal is answered
// to the model and the tool never runs.
class GatedTools final : public Tools {
 public:
  // The refusal answered to the model (and shown in the tool's card) is worded in `lang`.
  GatedTools(const Tools& inner, const Approver& approver,
             brackwin_core::i18n::Lang lang = brackwin_core::i18n::Lang::Korean)
      : inner_(inner), approver_(approver), lang_(lang) {}
  std::vector<ToolDef> defs() const override { return inner_.defs(); }
  ToolOutput run(std::string_view name, const Json& arguments) const override;

 private:
  const Tools& inner_;
  const Approver& approver_;
  brackwin_core::i18n::Lang lang_;
};

}  // namespace agent
