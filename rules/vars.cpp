#include "rules/formul.h"

namespace formul {

// Insertion order is what users see (the dialogs list names by position), and
// every source row looks variables up, so the order lives in a vector and the
// names in a hash index beside it.

void TVars::Clear() {
  vars_.clear();
  index_.clear();
  current_ = 0;
}

bool TVars::Find(const std::string& name) {
  auto it = index_.find(name);
  if (it == index_.end()) {
    current_ = 0;  // a failed search leaves the cursor at the oldest
    return false;
  }
  current_ = it->second;
  return true;
}

bool TVars::Find(const std::string& name, std::size_t& hint) {
  if (hint < vars_.size() && vars_[hint].Name == name) {
    current_ = hint;
    return true;
  }
  if (!Find(name)) return false;
  hint = current_;
  return true;
}

void TVars::SetValue(const std::string& name, const FieldValue& value) {
  std::size_t hint = SIZE_MAX;
  SetValue(name, value, hint);
}

void TVars::SetValue(const std::string& name, const FieldValue& value, std::size_t& hint) {
  if (!Find(name, hint)) {
    index_.emplace(name, vars_.size());
    vars_.push_back(TVar{FieldValue{}, name});
    current_ = hint = vars_.size() - 1;
  }
  vars_[current_].Value = value;
}

FieldValue TVars::GetValue(const std::string& name) {
  FieldValue out;
  std::size_t hint = SIZE_MAX;
  GetValue(name, out, hint);
  return out;
}

void TVars::GetValue(const std::string& name, FieldValue& out, std::size_t& hint) {
  if (Find(name, hint)) {
    out = vars_[current_].Value;
  } else {
    out = std::int64_t{0};
  }
}

void TVars::Remove(const std::string& name) {
  auto it = index_.find(name);
  if (it == index_.end()) return;
  const std::size_t at = it->second;
  index_.erase(it);
  vars_.erase(vars_.begin() + static_cast<std::ptrdiff_t>(at));
  for (auto& entry : index_) {
    if (entry.second > at) --entry.second;
  }
  current_ = 0;
}

void TVars::MoveTo(std::size_t index) {
  current_ = vars_.empty() ? 0 : index % vars_.size();
}

std::string TVars::NameAt(std::size_t index) {
  if (vars_.empty()) return {};
  MoveTo(index);
  return vars_[current_].Name;
}

const TVar* TVars::Current() const {
  return vars_.empty() ? nullptr : &vars_[current_];
}

}  // namespace formul
