#pragma once
// The style sheet the pages link as "style.css": a small one of our own for
// the pages' structure (header, navigation, trees, forms), served when no
// "style.css" is deployed in the style folder.
#include <string_view>

namespace mrl {

std::string_view WebStyleSheet();

}  // namespace mrl
