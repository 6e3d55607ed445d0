/*
 * Builds and searches one route tree per HTTP method. ParseMapping reads a mapping string such as
 * "get,post:Name;put:Other" into method lists and handler names. AddEntry walks a pattern's
 * segments, reusing or making a literal child for fixed text and the node's single parameter child
 * for a parameter, then stores the entry on the last node. Find splits the target into decoded
 * segments, matches them in that method's tree and binds each parameter name to the segment at its
 * recorded depth.
 */
#include <fmt/format.h>

#include <algorithm>

#include "text/text.h"
#include "web/detail/route_tree.h"
#include "web/web.h"

namespace tamarind::web {
namespace detail {
namespace {

// Decodes %XX only when both following characters are hex digits; otherwise the '%' is kept, so
// "a%20b" gives "a b" and "50%" stays as is. Decoding runs per segment after splitting, so an
// encoded slash stays inside its segment.
void Unescape(std::string_view raw, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && text::HexDigitValue(raw[i + 1]) >= 0 &&
        text::HexDigitValue(raw[i + 2]) >= 0) {
      out +=
          static_cast<char>(text::HexDigitValue(raw[i + 1]) * 16 + text::HexDigitValue(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
}

std::string_view TrimSlashesAndSpaces(std::string_view s) { return text::Trim(s, "/ "); }

using Params = std::vector<std::pair<std::string_view, std::string>>;

// Depth first, literal child before the parameter child, so "/transaksi/konsumen/:id" wins
// over "/transaksi/:id" for a path it matches.
const RouteEntry* Match(const RouteNode& node, const std::vector<std::string>& segments,
                        std::size_t depth) {
  // Only a node holding an entry ends a match: "/transaksi/konsumen" reaches a literal node with
  // no entry and falls back to the parameter child.
  if (depth == segments.size()) return node.entry ? &*node.entry : nullptr;
  const std::string& segment = segments[depth];
  for (const auto& [text, child] : node.literals) {
    if (text == segment) {
      if (const RouteEntry* found = Match(*child, segments, depth + 1)) return found;
      // Literal texts are unique per node, so after a failed literal branch only the parameter
      // child is left to try.
      break;
    }
  }
  if (node.param && !segment.empty()) return Match(*node.param, segments, depth + 1);
  return nullptr;
}

// Exact, case-sensitive lookup; an unknown method gives kMethods.size(), which callers test for.
std::size_t MethodIndex(std::string_view method) {
  return static_cast<std::size_t>(std::find(kMethods.begin(), kMethods.end(), method) -
                                  kMethods.begin());
}

}  // namespace

void SplitPath(std::string_view target, std::vector<std::string>& segments) {
  segments.clear();
  // The query goes before trimming, so "/konsumen/?page=2" trims to "konsumen".
  const std::string_view path = TrimSlashesAndSpaces(text::CutAt(target, '?').before);
  if (path.empty()) return;
  for (const std::string_view segment : text::Split(path, '/')) {
    Unescape(segment, segments.emplace_back());
  }
}

std::vector<MethodMapping> ParseMapping(std::string_view mapping) {
  std::vector<MethodMapping> out;
  for (const std::string_view pair : text::Split(mapping, ';')) {
    const text::Cut cut = text::CutAt(pair, ':');
    if (!cut.found || text::CutAt(cut.after, ':').found) {
      throw RegistrationError("method mapping format is invalid");
    }
    MethodMapping parsed{{}, std::string(cut.after)};
    for (const std::string_view word : text::Split(cut.before, ',')) {
      if (word == "*") {
        // "*" replaces whatever the list held with every method; any later words then find
        // themselves already present.
        parsed.methods.assign(kMethods.begin(), kMethods.end());
      } else {
        std::string upper = text::ToAsciiUpper(word);
        if (MethodIndex(upper) == kMethods.size()) {
          throw RegistrationError(
              fmt::format("{} is an invalid method mapping. Method doesn't exist {}", pair, word));
        }
        // Duplicates are dropped, so "get,GET" lists GET once.
        if (std::find(parsed.methods.begin(), parsed.methods.end(), upper) ==
            parsed.methods.end()) {
          parsed.methods.push_back(std::move(upper));
        }
      }
    }
    out.push_back(std::move(parsed));
  }
  return out;
}

}  // namespace detail

// Segments are views into the pattern; unlike request targets, they are neither decoded nor cut at
// '?'.
std::vector<std::string_view> NormalisePattern(std::string_view pattern) {
  std::vector<std::string_view> segments;
  const std::string_view rest = detail::TrimSlashesAndSpaces(pattern);
  if (rest.empty()) return segments;
  for (const std::string_view segment : text::Split(rest, '/')) segments.push_back(segment);
  return segments;
}

Router::Router() = default;
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

void Router::AddEntry(std::string_view method, std::string_view pattern,
                      std::function<void(Context&)> serve) {
  auto& root = trees_[detail::MethodIndex(method)];
  if (!root) root = std::make_unique<detail::RouteNode>();
  detail::RouteNode* node = root.get();
  RouteEntry entry{std::string(pattern), {}, std::move(serve)};
  const auto segments = NormalisePattern(pattern);
  for (std::size_t depth = 0; depth < segments.size(); ++depth) {
    const std::string_view segment = segments[depth];
    if (detail::IsParam(segment)) {
      entry.params.push_back({std::string(segment), depth});
      // A node has one parameter child whatever the name, so ":id" and ":x" at the same depth
      // share it.
      if (!node->param) node->param = std::make_unique<detail::RouteNode>();
      node = node->param.get();
      continue;
    }
    auto it = std::find_if(node->literals.begin(), node->literals.end(),
                           [&](const auto& child) { return child.first == segment; });
    if (it == node->literals.end()) {
      node->literals.emplace_back(std::string(segment), std::make_unique<detail::RouteNode>());
      it = std::prev(node->literals.end());
    }
    node = it->second.get();
  }
  // The first entry registered for a node stays; a later one with the same method and shape is
  // dropped without notice.
  if (!node->entry) node->entry = std::move(entry);
}

const RouteEntry* Router::Find(
    std::string_view method, std::string_view path,
    std::vector<std::pair<std::string_view, std::string>>& params) const {
  std::vector<std::string> segments;
  detail::SplitPath(path, segments);
  return Find(method, segments, params);
}

const RouteEntry* Router::Find(
    std::string_view method, const std::vector<std::string>& segments,
    std::vector<std::pair<std::string_view, std::string>>& params) const {
  // Cleared first, so a miss leaves no bindings behind.
  params.clear();
  const std::size_t index = detail::MethodIndex(method);
  if (index == kMethods.size() || !trees_[index]) return nullptr;
  const RouteEntry* entry = detail::Match(*trees_[index], segments, 0);
  if (entry == nullptr) return nullptr;
  for (const RouteEntry::Param& param : entry->params) {
    // The name views the entry's string; the value is a copy of the decoded segment.
    params.emplace_back(param.name, segments[param.depth]);
  }
  return entry;
}

}  // namespace tamarind::web
