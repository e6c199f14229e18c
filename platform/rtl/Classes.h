// Streams, string lists and components with owners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysUtils.h"

// The message of a stream that cannot grow (or be given a size it cannot hold).
inline constexpr const char* kStreamOutOfMemoryText = "Out of memory while expanding memory stream";

// A growable block of bytes with a position. Reading past the end raises
// EReadError; growth that cannot be had raises EStreamError
// kStreamOutOfMemoryText and changes nothing.
class TMemoryStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() { std::free(memory_); }
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  size_t Size() const { return size_; }
  size_t Position() const { return position_; }
  // Bytes from the position to the end; 0 when the position is past it.
  size_t Remaining() const { return position_ < size_ ? size_ - position_ : 0; }
  // Positions beyond the end are allowed; a later write fills the gap with zeros.
  void SetPosition(size_t pos) { position_ = pos; }
  // Sets the size (keeping the contents up to it); the position is clipped to it.
  void SetSize(size_t size);
  // Empties the stream and releases its memory.
  void Clear();

  // Copies up to `count` bytes from the position; answers how many were copied.
  size_t Read(void* buffer, size_t count);
  // Copies exactly `count` bytes or raises EReadError after consuming the rest.
  void ReadBuffer(void* buffer, size_t count);
  // Writes `count` bytes at the position, growing the stream as needed.
  void Write(const void* buffer, size_t count);

  // Makes room for `count` more bytes at the position and answers their
  // address, so a producer (a decompressor, a socket read) can fill them in
  // place; the size grows to position + count and the position advances.
  uint8_t* Extend(size_t count);
  // Reserves capacity without changing the size.
  void Reserve(size_t capacity);
  // The memory held, at least Size().
  size_t Capacity() const { return capacity_; }

  uint8_t* Memory() { return memory_; }
  const uint8_t* Memory() const { return memory_; }
  std::string_view View() const { return std::string_view(reinterpret_cast<const char*>(memory_), size_); }

 private:
  void Grow(size_t needed);

  uint8_t* memory_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t position_ = 0;
};

// An ordered list of strings with name=value access.
class TStringList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  int Add(std::string s) {
    items_.push_back(std::move(s));
    return Count() - 1;
  }
  void Insert(int index, std::string s) { items_.insert(items_.begin() + index, std::move(s)); }
  void Delete(int index) { items_.erase(items_.begin() + index); }
  void Clear() { items_.clear(); }
  const std::string& operator[](int i) const { return items_.at(static_cast<size_t>(i)); }
  std::string& operator[](int i) { return items_.at(static_cast<size_t>(i)); }
  const std::string& Strings(int i) const { return (*this)[i]; }
  int IndexOf(std::string_view s) const;  // case-insensitive (ASCII)
  // The lines each ended by CR LF.
  std::string Text() const;
  // Splits at CR LF, LF or CR; a final line break adds no empty line.
  void SetText(std::string_view text);
  // name=value lines.
  std::string Values(std::string_view name) const;
  void SetValues(std::string_view name, std::string_view value);
  std::string Names(int i) const;
  const std::vector<std::string>& Items() const { return items_; }

 private:
  std::vector<std::string> items_;
};

// A component with a name and an owner. The owner frees the components it
// owns when it is freed, newest first; a component freed earlier removes
// itself from its owner.
class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int i) const { return components_.at(static_cast<size_t>(i)); }
  TComponent* FindComponent(std::string_view name) const;

 private:
  TComponent* owner_;
  std::string name_;
  int tag_ = 0;
  std::vector<TComponent*> components_;
};
