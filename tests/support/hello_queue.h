#pragma once
// The queue "hello" that the worker consumes, as the end-to-end tests clear and fill it on the
// broker that BROKER_URL names.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tamarind::testing {

// BROKER_URL of the test command.
std::string BrokerUrl();

// Deletes "hello" with whatever it holds, so that a test starts on an empty queue.
void DeleteHello();

// A registration body that the worker stores as it is.
std::string Registration(std::string_view nik, std::string_view date_birth);

// Publishes the bodies to "hello" with confirms; true when the broker confirmed them within
// `confirmed_within`, so that every one is queued.
bool PublishToHello(const std::vector<std::string>& bodies, std::chrono::seconds confirmed_within);

}  // namespace tamarind::testing
