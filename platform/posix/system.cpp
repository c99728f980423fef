/*
 * Gives portable callers their view of errno, error codes and the process id; last_system_error
 * has to be called before anything else can overwrite the errno of the failed call.
 */
#ifndef _WIN32

#include "platform/system.hpp"

#include <unistd.h>

#include <cerrno>

namespace platform {

std::error_code last_system_error() { return {errno, std::generic_category()}; }

std::string error_text(const std::error_code& error) { return error.message(); }

bool is_not_found_error(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory;
}

bool is_already_exists_error(const std::error_code& error) {
  return error == std::errc::file_exists;
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace platform

#endif  // _WIN32
