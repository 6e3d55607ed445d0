// The publisher when the broker cannot take the registration: the client hears "Error" with
// status 500.

#include <gtest/gtest.h>

#include <string>

#include "routers/router.h"
#include "web/web.h"

namespace tamarind::controllers {
namespace {

constexpr std::string_view kBody =
    R"({"Nik":"1","Full_name":"Budi Santoso","Legal_name":"Budi","Place_birth":"Bandung",)"
    R"("Salary":5000,"Foto_ktp":"k.jpg","Foto_selfie":"s.jpg","Date_birth":"1990-01-02"})";

TEST(CreateKonsumensMessageTest, UnreachableBrokerAnswersError) {
  web::App app{web::Config{}};
  routers::routerKonsumens(app.router(), Broker{"amqp://user:secret@127.0.0.1:1/", nullptr});

  const web::Response response = app.Dispatch(web::Request{"POST", "/konsumen/", {}, kBody});
  EXPECT_EQ(response.status, 500u);
  EXPECT_EQ(response.body, "\"Error\"");
}

}  // namespace
}  // namespace tamarind::controllers
