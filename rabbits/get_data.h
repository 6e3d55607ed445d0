#pragma once
// The broker side of the worker: registrations on the queue "hello" become Konsumens rows.

#include <stop_token>
#include <string>

#include "rabbits/instruments.h"

namespace tamarind::rabbits {

// Connects to the broker, declares "hello", starts consuming and stores each registration,
// acknowledging it only after its row is committed. A failure of any of these start-up steps
// is written to the standard log and ends the process with status 2. Later losses of the
// broker or the database are waited out. `instruments` learns of every outcome. Returns once `stop`
// is requested and the registrations in hand are settled, with channel and connection closed.
void GetData(const std::string& broker_url, std::stop_token stop, Instruments& instruments);

}  // namespace tamarind::rabbits
