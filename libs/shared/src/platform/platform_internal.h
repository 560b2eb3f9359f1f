#pragma once

// The few facts the POSIX part of the platform unit takes from the file of each OS.
namespace korvo::plugin::platform::internal {

// The program that hands a file to the desktop's default application.
const char* desktopOpenerProgram();

// The environment of the process, as the OS exposes it to libraries.
char** environment();

}  // namespace korvo::plugin::platform::internal
