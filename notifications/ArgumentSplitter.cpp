/*
 * Cuts the text into arguments in one pass from left to right, gathering characters in a buffer
 * that a blank outside quotes or the end of the text turns into an argument, while a separate flag
 * tells an empty argument from none.
 */
#include "notifications/ArgumentSplitter.h"

namespace mrl {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::vector<std::string> SplitArguments(std::string_view aText) {
  std::vector<std::string> arguments;
  std::string current;
  bool inArgument = false;  // an argument is open, possibly empty ("")
  std::size_t i = 0;
  const std::size_t n = aText.size();
  while (i < n) {
    const char c = aText[i];
    if (IsBlank(c)) {
      if (inArgument) {
        arguments.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is emptied before the next argument.
        current.clear();
        inArgument = false;
      }
      ++i;
    } else if (c == '\'') {
      inArgument = true;
      ++i;
      while (i < n && aText[i] != '\'') current += aText[i++];
      if (i < n) ++i;  // the closing quote
    } else if (c == '"') {
      inArgument = true;
      ++i;
      while (i < n && aText[i] != '"') {
        // Skips the backslash only before a double quote or a backslash, so "a\"b" gives a"b while
        // "a\nb" keeps its backslash.
        if (aText[i] == '\\' && i + 1 < n && (aText[i + 1] == '"' || aText[i + 1] == '\\')) ++i;
        current += aText[i++];
      }
      if (i < n) ++i;
    } else if (c == '\\' && i + 1 < n &&
               (IsBlank(aText[i + 1]) || aText[i + 1] == '"' || aText[i + 1] == '\'' || aText[i + 1] == '\\')) {
      inArgument = true;
      current += aText[i + 1];
      i += 2;
    } else {
      inArgument = true;
      current += c;
      ++i;
    }
  }
  if (inArgument) arguments.push_back(std::move(current));
  return arguments;
}

}  // namespace mrl
