/*
 * Implements the ordered member list behind a JSON object, and the conversion and description of
 * values. Lookups scan the vector from the front, which keeps the reading order without an index.
 * A parser can append members unchecked and then fold repeated keys in one pass, which must happen
 * before lookups and comparisons can rely on unique keys.
 */
#include "protocol/json/value.h"

#include <algorithm>
#include <numeric>

#include "protocol/json/error.h"

namespace lumivane::json {

std::vector<Member>::const_iterator Object::begin() const {
  return members_.begin();
}
std::vector<Member>::const_iterator Object::end() const {
  return members_.end();
}

// The returned pointer refers into the member vector, so adding or removing members can invalidate
// it.
const Value* Object::find(std::string_view key) const {
  for (const Member& m : members_) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

Value* Object::find(std::string_view key) {
  // Casting away const is sound because this overload runs on a non-const object.
  return const_cast<Value*>(std::as_const(*this).find(key));
}

void Object::insert_or_assign(std::string key, Value value) {
  if (Value* v = find(key)) {
    *v = std::move(value);
  } else {
    members_.push_back({std::move(key), std::move(value)});
  }
}

bool Object::swap_remove(std::string_view key) {
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].key != key) continue;
    // The last member is only popped, since moving it onto itself could lose its content.
    if (i + 1 != members_.size()) members_[i] = std::move(members_.back());
    members_.pop_back();
    return true;
  }
  return false;
}

void Object::append_unchecked(std::string key, Value value) {
  members_.push_back({std::move(key), std::move(value)});
}

// Members a:1, b:2, a:3 become a:3, b:2.
void Object::merge_repeated_keys() {
  const std::size_t n = members_.size();
  if (n < 2) return;
  // At most 120 key comparisons for 16 members. Positions below kept hold the unique keys found so
  // far.
  if (n <= 16) {
    // Small objects: quadratic, but no allocation.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t j = 0;
      while (j < kept && members_[j].key != members_[i].key) ++j;
      if (j < kept) {
        members_[j].value = std::move(members_[i].value);
      } else if (kept != i) {
        members_[kept++] = std::move(members_[i]);
      } else {
        ++kept;
      }
    }
    members_.resize(kept);
    return;
  }
  // Large objects (hostile input may repeat keys by the thousand): sort positions by key,
  // keep the first position of each run and give it the run's last value.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Stability matters: equal keys stay in reading order, so a run's first entry is the first place
  // and its last entry the latest value. Keys b, a, b give the order 1, 0, 2, and member 0 takes
  // the value of member 2.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return members_[a].key < members_[b].key; });
  std::vector<bool> drop(n, false);
  bool any = false;
  for (std::size_t r = 0; r < n;) {
    std::size_t e = r + 1;
    while (e < n && members_[order[e]].key == members_[order[r]].key) ++e;
    if (e - r > 1) {
      any = true;
      // Only values move here; the keys must stay intact because later runs are still compared
      // through them.
      members_[order[r]].value = std::move(members_[order[e - 1]].value);
      for (std::size_t k = r + 1; k < e; ++k) drop[order[k]] = true;
    }
    r = e;
  }
  if (!any) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (drop[i]) continue;
    // Compacts in the original order, skipping self-moves.
    if (kept != i) members_[kept] = std::move(members_[i]);
    ++kept;
  }
  members_.resize(kept);
}

// Order counts: the same members in another order compare unequal.
bool operator==(const Object& a, const Object& b) {
  return a.members_ == b.members_;
}

double Value::to_f64() const {
  switch (kind()) {
    case Kind::u64:
      return static_cast<double>(as_u64());
    case Kind::i64:
      return static_cast<double>(as_i64());
    default:
      // For a value that is not a number, std::get throws std::bad_variant_access.
      return as_f64();
  }
}

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return describe_bool(value.as_bool());
    case Value::Kind::u64:
      return describe_u64(value.as_u64());
    case Value::Kind::i64:
      return describe_i64(value.as_i64());
    case Value::Kind::f64:
      return describe_f64(value.as_f64());
    case Value::Kind::string:
      return describe_string(value.as_string());
    case Value::Kind::array:
      return "sequence";
    case Value::Kind::object:
      return "map";
  }
  return {};
}

}  // namespace lumivane::json
