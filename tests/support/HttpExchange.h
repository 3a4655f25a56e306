#pragma once
// One HTTP request on a loopback connection of its own ("Connection: close"),
// and the answer as it came: its status line, then the rest until the server
// closes (line ends as "\n").
#include <cstdint>
#include <string>

#include "remote/RawClient.h"

namespace mrl::test {

struct THttpAnswer {
  std::string StatusLine;  // empty when nothing came
  std::string Rest;
};

inline THttpAnswer HttpExchange(uint16_t aPort, const std::string& aRequest, int aTimeoutMs = 20000) {
  TRawClient client;
  THttpAnswer answer;
  if (!client.Connect(aPort)) return answer;
  // A refusal may come (and the connection close) before the whole request
  // is sent: the answer is read either way.
  client.Send(aRequest);
  if (client.ReadLine(answer.StatusLine, aTimeoutMs) != TRawClient::TRead::Line) return answer;
  std::string line;
  while (client.ReadLine(line, aTimeoutMs) == TRawClient::TRead::Line) answer.Rest += line + "\n";
  answer.Rest += client.Buffer();
  return answer;
}

inline THttpAnswer HttpGet(uint16_t aPort, const std::string& aTarget) {
  return HttpExchange(aPort, "GET " + aTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

}  // namespace mrl::test
