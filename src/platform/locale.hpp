#pragma once
// The user's preferred languages as the system reports them.

#include <string>
#include <vector>

namespace platform {

// Language tags, most preferred first; empty when the system names none. On Linux they
// come from LANGUAGE (colon-separated), else LC_ALL, else LANG, without encoding or
// modifier ("zh_CN.UTF-8" gives "zh_CN"); "C" and "POSIX" name no language.
std::vector<std::string> preferred_languages();

}  // namespace platform
