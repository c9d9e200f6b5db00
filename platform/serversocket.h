// The listening socket component: accepts IPv4 connections on every local
// address and raises the four client events on the interface thread.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/clientsocket.h"

// The listening socket could not be opened: the system's text, its code and the failing call.
class ESocketError : public std::runtime_error {
 public:
  ESocketError(const std::string& message, int code, std::string call)
      : std::runtime_error(message), Code(code), Call(std::move(call)) {}
  int Code;
  std::string Call;
};

class TServerSocket {
 public:
  TServerSocket();
  ~TServerSocket();
  TServerSocket(const TServerSocket&) = delete;
  TServerSocket& operator=(const TServerSocket&) = delete;

  // 80 in the program; 0 asks the system for a free port (tests).
  int Port = 80;

  // Starts listening on every local IPv4 address; throws ESocketError.
  void Open();
  // The port actually bound.
  int LocalPort() const;

  std::function<void(TServerSocket* Sender, TCustomWinSocket* Socket)> OnClientConnect;
  std::function<void(TServerSocket* Sender, TCustomWinSocket* Socket)> OnClientRead;
  std::function<void(TServerSocket* Sender, TCustomWinSocket* Socket)> OnClientDisconnect;
  std::function<void(TServerSocket* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode)>
      OnClientError;
};
