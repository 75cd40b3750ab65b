#pragma once
// A table laid out as aligned text: header line, rule, one line per row, cells padded
// to their column's width with " │ " between them. Widths count characters (Unicode
// scalar values) of each cell's display form, at least 3. Cells lose their markup; no
// run or link survives into the table text. The aligns of a table are not used.

#include <string>
#include <vector>

namespace brackwin {

std::string table_display(const std::vector<std::string>& header,
                          const std::vector<std::vector<std::string>>& rows);

}  // namespace brackwin
