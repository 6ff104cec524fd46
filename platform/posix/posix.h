// What every POSIX system (Linux, macOS) does the same way: the home
// directory, folders, standard output. Shared by the backends and FakeEnv.
// Any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform::posix {

// As Env::home_directory.
std::string home_directory();

// As Env::make_folder.
void make_folder(const std::string& path);

// As Env::write_line, on the process's standard output.
void write_line(std::string_view line);

}  // namespace platform::posix
