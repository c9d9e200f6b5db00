// Counts socket handlers on the stack. Sessions removed by a nested event stay
// alive (marked Removed) until the outermost handler returns, so the code
// further up that still holds one can see the mark.
#pragma once

#include "host/serverhost.h"

class HandlerScope {
 public:
  explicit HandlerScope(TServerHost& host) : host_(host) { ++host_.handlerDepth_; }
  ~HandlerScope() {
    if (--host_.handlerDepth_ == 0 && host_.Parsers) host_.Parsers->Collect();
  }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  TServerHost& host_;
};
