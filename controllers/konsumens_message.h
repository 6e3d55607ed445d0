#pragma once
// The registration publisher: hands a consumer-creation request to the worker through the
// queue "hello".

#include <string>
#include <string_view>

namespace tamarind::controllers {

class KonsumensController;

inline constexpr std::string_view kPublishSuccess = "success";
inline constexpr std::string_view kPublishError = "Error";

// Publishes the request body, byte for byte, as a "text/plain" message on "hello" through the
// default exchange, over a connection of its own that is closed before returning. Answers
// "success" once the broker confirmed the message, "Error" otherwise (unreachable, refused,
// nack, no confirmation within 5 seconds); the whole publication, from the connect to the
// confirmation, takes at most those 5 seconds. Runs on the broker's publisher threads when it
// has them, the caller waiting without holding its thread. On success one standard-log line
// " [x] Sent send data" is written.
std::string CreateKonsumensMessage(const KonsumensController& controller);

}  // namespace tamarind::controllers
