/*
 * Answers questions about a message by scanning its blocks in order: the joined text visits every
 * block, the three checks stop at the first match, and a message without blocks gives an empty
 * string or false.
 */
#include "agent/model/model.h"

namespace agent {

std::string Message::text(const Message& message) {
  std::string out;
  for (const Block& b : message.blocks) {
    if (const Block::Text* t = b.text()) out += t->text;
  }
  return out;
}

bool Message::has_text_block() const {
  for (const Block& b : blocks) {
    if (b.text()) return true;
  }
  return false;
}

bool Message::has_tool_result() const {
  for (const Block& b : blocks) {
    if (b.tool_result()) return true;
  }
  return false;
}

bool Message::has_tool_use() const {
  for (const Block& b : blocks) {
    if (b.tool_use()) return true;
  }
  return false;
}

}  // namespace agent
