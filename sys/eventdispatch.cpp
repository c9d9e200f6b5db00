/*
 * Turns an escaped exception into three texts, the sender's type, the error's type and its
 * message, and passes them to one process-wide handler or to standard error.
 */
#include "sys/eventdispatch.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace platform {

namespace {
ExceptionHandler& Handler() {
  // Built on first use, so it is ready even for a call made during static initialization.
  static ExceptionHandler handler;
  return handler;
}
}  // namespace

void SetExceptionHandler(ExceptionHandler handler) { Handler() = std::move(handler); }

std::string DemangledTypeName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns a malloc buffer, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

void ReportCurrentException(const std::string& senderType) {
  std::string errorType = "unknown exception";
  std::string message;
  try {
    throw;
  } catch (const EAbort&) {
    // EAbort derives from std::exception, so its clause must stay ahead of that one.
    return;
  } catch (const std::exception& e) {
    errorType = DemangledTypeName(typeid(e));
    message = e.what();
  } catch (...) {
    // Names types outside std::exception too: a thrown int reports "int", with an empty message.
    if (const std::type_info* t = abi::__cxa_current_exception_type()) errorType = DemangledTypeName(*t);
  }
  if (Handler()) {
    // A handler that throws in turn must not take the event loop down with it.
    try {
      Handler()(senderType, errorType, message);
    } catch (...) {
    }
  } else {
    std::fprintf(stderr, "Unhandled exception in %s: %s: %s\n", senderType.c_str(), errorType.c_str(),
                 message.c_str());
  }
}

}  // namespace platform
