/*
 * Implements a growable byte stream, a string list with name=value lookup, and an ownership tree
 * of components. Stream writes go through Grow, which over-allocates, while SetSize and Reserve
 * take the exact size; both replace the block only once realloc has succeeded. The list treats a
 * line as a pair by its first '=' and compares names without regard to case. Components register
 * with their owner on construction, and destruction runs down the tree.
 */
#include "platform/rtl/Classes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
[[noreturn]] void OutOfStreamMemory() { throw EStreamError(kStreamOutOfMemoryText); }
}  // namespace

// Grows by half from at least 8192 bytes, so that many small writes cost few reallocations. From
// 8192, a need of 20000 goes through 12288 and 18432 to 27648.
void TMemoryStream::Grow(size_t needed) {
  if (needed <= capacity_) return;
  size_t cap = capacity_ < 8192 ? 8192 : capacity_;
  while (cap < needed) {
    // Above this bound the step of one half could overflow, so the exact need is taken.
    if (cap > SIZE_MAX / 2) {
      cap = needed;
      break;
    }
    cap += cap / 2;
  }
  void* p = std::realloc(memory_, cap);
  // The slack is optional: if the larger block can't be had, the exact size is tried before giving
  // up.
  if (!p && cap != needed) {
    cap = needed;
    p = std::realloc(memory_, cap);
  }
  if (!p) OutOfStreamMemory();
  memory_ = static_cast<uint8_t*>(p);
  capacity_ = cap;
}

void TMemoryStream::Reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  void* p = std::realloc(memory_, capacity);
  if (!p) OutOfStreamMemory();
  memory_ = static_cast<uint8_t*>(p);
  capacity_ = capacity;
}

void TMemoryStream::SetSize(size_t size) {
  if (size > capacity_) Reserve(size);
  if (size > size_) std::memset(memory_ + size_, 0, size - size_);
  size_ = size;
  if (position_ > size_) position_ = size_;
}

void TMemoryStream::Clear() {
  std::free(memory_);
  memory_ = nullptr;
  size_ = capacity_ = position_ = 0;
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
  const size_t n = std::min(count, Remaining());
  if (n == 0) return 0;
  std::memcpy(buffer, memory_ + position_, n);
  position_ += n;
  return n;
}

void TMemoryStream::ReadBuffer(void* buffer, size_t count) {
  if (count == 0) return;
  if (Read(buffer, count) != count) throw EReadError();
}

// The buffer must not lie inside this stream, because Grow may move the block before the copy.
void TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return;
  if (count > SIZE_MAX - position_) OutOfStreamMemory();
  const size_t end = position_ + count;
  Grow(end);
  if (position_ > size_) std::memset(memory_ + size_, 0, position_ - size_);
  std::memcpy(memory_ + position_, buffer, count);
  position_ = end;
  if (end > size_) size_ = end;
}

// The new bytes count towards the size before they are filled and may hold garbage until then. The
// address is good until the block is next reallocated or freed.
uint8_t* TMemoryStream::Extend(size_t count) {
  if (count > SIZE_MAX - position_) OutOfStreamMemory();
  const size_t end = position_ + count;
  Grow(end);
  if (position_ > size_) std::memset(memory_ + size_, 0, position_ - size_);
  uint8_t* p = memory_ + position_;
  position_ = end;
  if (end > size_) size_ = end;
  return p;
}

int TStringList::IndexOf(std::string_view s) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i], s)) return static_cast<int>(i);
  return -1;
}

std::string TStringList::Text() const {
  std::string r;
  for (const auto& s : items_) {
    r += s;
    r += "\r\n";
  }
  return r;
}

// The text must not be a view of a string in this list, as the items are cleared first.
// "a\r\n\r\nb" gives "a", "" and "b".
void TStringList::SetText(std::string_view text) {
  items_.clear();
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
    items_.emplace_back(text.substr(i, j - i));
    if (j < text.size() && text[j] == '\r') {
      ++j;
      if (j < text.size() && text[j] == '\n') ++j;
    } else if (j < text.size() && text[j] == '\n') {
      ++j;
    }
    i = j;
  }
}

std::string TStringList::Names(int i) const {
  const std::string& s = (*this)[i];
  const size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TStringList::Values(std::string_view name) const {
  for (const auto& s : items_) {
    const size_t eq = s.find('=');
    if (eq != std::string::npos && SameText(std::string_view(s).substr(0, eq), name)) return s.substr(eq + 1);
  }
  return std::string();
}

// Changes the first match and leaves later duplicates alone; an empty value removes the line
// instead of storing "name=".
void TStringList::SetValues(std::string_view name, std::string_view value) {
  for (size_t i = 0; i < items_.size(); ++i) {
    const size_t eq = items_[i].find('=');
    if (eq != std::string::npos && SameText(std::string_view(items_[i]).substr(0, eq), name)) {
      if (value.empty())
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      else
        items_[i] = std::string(name) + "=" + std::string(value);
      return;
    }
  }
  if (!value.empty()) items_.push_back(std::string(name) + "=" + std::string(value));
}

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  while (!components_.empty()) {
    TComponent* c = components_.back();
    // Detached before the delete, so the child's destructor doesn't search this list for itself.
    // Owned components must therefore come from new, unless they are destroyed before their owner.
    c->owner_ = nullptr;
    components_.pop_back();
    delete c;
  }
  if (owner_) {
    auto& v = owner_->components_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  for (TComponent* c : components_)
    if (SameText(c->Name(), name)) return c;
  return nullptr;
}
