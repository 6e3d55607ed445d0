#include "secret/secret.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <type_traits>

namespace tamarind::secret {
namespace {

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};

TEST(SecretTest, CannotBeFormattedOrStreamed) {
  static_assert(!fmt::is_formattable<Value>::value);
  static_assert(!Streamable<Value>);
  static_assert(!std::is_convertible_v<Value, std::string>);
  static_assert(!std::is_convertible_v<Value, std::string_view>);
}

TEST(SecretTest, RevealsTheTextItWasMadeFrom) {
  const std::string dsn = "host=db user=app password=hunter2";
  EXPECT_EQ(Value(dsn).Reveal(), dsn);
  EXPECT_EQ(Value("amqp://u:p@broker/").Reveal(), "amqp://u:p@broker/");
  EXPECT_TRUE(Value().empty());
}

}  // namespace
}  // namespace tamarind::secret
