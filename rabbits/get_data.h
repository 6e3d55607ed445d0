#pragma once
// The broker side of the worker: registrations on the queue "hello" become Konsumens rows.

#include <stop_token>
#include <string>

#include "rabbits/instruments.h"
#include "rabbits/session.h"
#include "stdlog/trace.h"

namespace tamarind::rabbits {

// The broker session could not be had at start-up, so the worker cannot begin; carries where
// it was found for the report that ends the process.
class StartError : public SessionError {
 public:
  explicit StartError(const SessionError& failure);
  const stdlog::Trace& trace() const { return trace_; }

 private:
  stdlog::Trace trace_;
};

// Connects to the broker, declares "hello", starts consuming and stores each registration,
// acknowledging it only after its row is committed. A failure of any of these start-up steps
// throws StartError. Later losses of the broker or the database are waited out. `instruments`
// learns of every outcome. Returns once `stop` is requested and the registrations in hand are
// settled, with channel and connection closed.
void GetData(const secret::Value& broker_url, std::stop_token stop, Instruments& instruments);

}  // namespace tamarind::rabbits
