#pragma once

#include <string>

// What the file record suites share.
namespace korvo::plugin::filetest {

// "документ" in UTF-8 and in CP1251: a file that exists only under the CP1251 form of its UTF-8 name.
inline const std::string cyrillicUtf8 = "документ";
inline const std::string cyrillicCp1251 = "\xE4\xEE\xEA\xF3\xEC\xE5\xED\xF2";

}  // namespace korvo::plugin::filetest
