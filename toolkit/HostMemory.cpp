// Host memory handed out through the toolkit calls, and the report of what
// was never given back.
#include "HostSessionImpl.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace host {

// Storage is counted in max_align_t units, rounded up, and is at least one unit so a zero-length
// array still gets its own address; with a 16-byte max_align_t, 3 x 4 bytes takes 1 unit and 5 x 4
// takes 2.
std::unique_ptr<ArrayBlock> make_block(int n, int objSize) {
  auto block = std::make_unique<ArrayBlock>();
  block->size = n;
  block->objSize = objSize;
  const std::size_t bytes = static_cast<std::size_t>(n) * static_cast<std::size_t>(objSize);
  const std::size_t units =
      std::max<std::size_t>(1, (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
  block->storage = std::make_unique<std::max_align_t[]>(units);
  // Value-initialising max_align_t leaves its padding bytes alone.
  std::memset(static_cast<void*>(block->storage.get()), 0, units * sizeof(std::max_align_t));
  return block;
}

// Registers the block in the current session's lentArrays so arrayBlock can find it; it is not in
// handedOut, so unreleased never lists it.
HostArray::HostArray(int n, int objSize) : block_(make_block(n, objSize)) {
  if (HostSession* s = detail::session()) s->impl().lentArrays[block_->data()] = block_.get();
}

HostArray::~HostArray() { release(); }

// The storage itself is not moved, so the lentArrays entry keyed by its address stays correct; the
// moved-from object holds no block and releases nothing.
HostArray::HostArray(HostArray&& other) noexcept : block_(std::move(other.block_)) {}

HostArray& HostArray::operator=(HostArray&& other) noexcept {
  if (this != &other) {
    release();
    block_ = std::move(other.block_);
  }
  return *this;
}

void HostArray::release() {
  if (!block_) return;
  // While the session ends it is no longer current and keeps no index.
  if (HostSession* s = detail::session()) s->impl().lentArrays.erase(block_->data());
  block_.reset();
}

// A record is removed only when its kind matches; an unknown key or another kind returns false and
// leaves the record listed.
bool HostSession::Impl::release(const void* key, const char* kind) {
  auto it = handedOut.find(key);
  if (it == handedOut.end() || it->second.kind != kind) return false;
  handedOut.erase(it);
  return true;
}

// Listed in handedOut as an array until release or adoptArray removes it; until then unreleased
// reports it.
void* HostSession::Impl::newArray(int n, int objSize, const char* kind) {
  std::shared_ptr<ArrayBlock> block = make_block(n, objSize);
  void* data = block->data();
  handedOut[data] = Allocation{kind, true, std::move(block)};
  return data;
}

// handedOut is checked first, and an entry there that is not an array yields nullptr without
// looking at lentArrays.
ArrayBlock* HostSession::Impl::arrayBlock(const void* data) const {
  auto it = handedOut.find(data);
  if (it != handedOut.end()) {
    return it->second.array ? static_cast<ArrayBlock*>(it->second.owner.get()) : nullptr;
  }
  auto lent = lentArrays.find(data);
  return lent == lentArrays.end() ? nullptr : lent->second;
}

bool HostSession::Impl::isHandedOutArray(const void* data) const {
  auto it = handedOut.find(data);
  return it != handedOut.end() && it->second.array;
}

// Hands ownership of the block to the caller and drops the record, so the array no longer counts
// as unreleased.
std::shared_ptr<void> HostSession::Impl::adoptArray(const void* data) {
  auto it = handedOut.find(data);
  if (it == handedOut.end() || !it->second.array) return nullptr;
  std::shared_ptr<void> owner = std::move(it->second.owner);
  handedOut.erase(it);
  return owner;
}

// One line per record, such as "<kind> of 3 x 4 bytes" for arrays, sorted so the report does not
// depend on the map's order.
std::vector<std::string> HostSession::unreleased() const {
  std::vector<std::string> lines;
  for (const auto& entry : impl_->handedOut) {
    std::string line = entry.second.kind;
    if (entry.second.array) {
      const auto* block = static_cast<const ArrayBlock*>(entry.second.owner.get());
      line +=
          " of " + std::to_string(block->size) + " x " + std::to_string(block->objSize) + " bytes";
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

namespace detail {

// Truncates and always terminates: size 4 with "abcdef" gives "abc".
void copy_cut(wchar_t* buffer, std::size_t size, const std::wstring& text) {
  if (!buffer || size == 0) return;
  const std::size_t n = std::min(text.size(), size - 1);
  std::wmemcpy(buffer, text.data(), n);
  buffer[n] = L'\0';
}

// Refuses rather than truncates, leaving an empty string: size 4 with "abcd" needs 5 and fails.
bool copy_path(wchar_t* buffer, std::size_t size, const std::wstring& text) {
  if (!buffer || size == 0) return false;
  if (text.size() + 1 > size) {
    buffer[0] = L'\0';
    return false;
  }
  std::wmemcpy(buffer, text.data(), text.size());
  buffer[text.size()] = L'\0';
  return true;
}

std::wstring wide_or_empty(const wchar_t* text) { return text ? std::wstring(text) : L""; }
std::string narrow_or_empty(const char* text) { return text ? std::string(text) : ""; }

}  // namespace detail
}  // namespace host
