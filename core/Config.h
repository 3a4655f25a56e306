#pragma once
// The configuration folder: "/var/lib/talvomirelon/", or with the `portable`
// switch the folder "talvomirelon" next to the executable. Every component
// keeps its files in it or in a subfolder of it.
#include <string>

namespace mrl {

// Set once at start-up from the `portable` switch; read from any thread.
void SetPortable(bool portable);
bool IsPortable();

// The configuration folder with a trailing '/', created when missing.
// Throws std::runtime_error when it cannot be created.
std::string ConfigDirectory();
// A subfolder of the configuration folder (a plain folder name), with a
// trailing '/', created when missing. Throws std::invalid_argument for a name
// that is not a plain name, std::runtime_error when it cannot be created.
std::string ConfigSubdirectory(const std::string& name);

// Tests point the configuration folder elsewhere; an empty path restores the
// normal choice.
void SetConfigDirectoryOverride(const std::string& path);

}  // namespace mrl
