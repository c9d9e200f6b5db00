// Hands every exception that escapes a socket, timer or user-interface event handler
// to the application's handler, with the sender's and the exception's type names.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <typeinfo>

namespace platform {

// The silent abort signal: dropped by the dispatch, never reported.
struct EAbort : std::exception {
  const char* what() const noexcept override { return "Operation aborted"; }
};

using ExceptionHandler =
    std::function<void(const std::string& senderType, const std::string& errorType, const std::string& message)>;

// Installs the application-wide handler (OnException); an empty one restores the default,
// which writes the report to standard error.
void SetExceptionHandler(ExceptionHandler handler);

std::string DemangledTypeName(const std::type_info& type);

// Reports the exception currently being handled (call from a catch block).
void ReportCurrentException(const std::string& senderType);

// Runs one event handler; whatever escapes it is reported with sender's type.
template <class Sender, class F>
void GuardEvent(const Sender& sender, F&& handler) {
  try {
    handler();
  } catch (...) {
    ReportCurrentException(DemangledTypeName(typeid(sender)));
  }
}

}  // namespace platform
