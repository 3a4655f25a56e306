#pragma once
// Splits the user's argument text of a command-line notification into an
// argument vector. Nothing is expanded: no variables, no commands, no globs,
// no "~"; the text only says where arguments begin and end.
//
// Rules: blanks (space, tab, CR, LF) separate arguments. '...' keeps its
// content literally. "..." keeps its content, where \" stands for " and \\
// for \. Outside quotes a backslash before a blank, a quote or a backslash
// takes that character literally; any other backslash is itself (so
// C:\dir\file stays as typed). Quoted and unquoted pieces that touch form one
// argument; "" is an empty argument; an unclosed quote runs to the end.
#include <string>
#include <string_view>
#include <vector>

namespace mrl {

std::vector<std::string> SplitArguments(std::string_view aText);

}  // namespace mrl
