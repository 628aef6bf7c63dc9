#include "renderer_scene.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

namespace orvrender {

namespace {

constexpr std::uint32_t model_flag = 0x8000;

// Whether text may be the beginning of word, or begins with it.
bool may_begin(const std::string& text, const char* word) {
  const std::size_t n = std::min(text.size(), std::strlen(word));
  return text.compare(0, n, word, n) == 0;
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A word stands alone when a delimiter follows it, as the reader has it.
bool stands_alone(const std::string& text, const char* word, const char* delimiters) {
  const std::size_t n = std::strlen(word);
  return may_begin(text, word) &&
         (text.size() <= n || (text[n] != '\0' && std::strchr(delimiters, text[n])));
}

// Room for need elements in buffer, growing by at most budget bytes (and
// taking what it grew by from it): by doubling while the budget allows,
// then by a sixteenth (or what is needed), so that near the budget a buffer
// holds little spare room that another one could use, and is still copied
// only a few times more. False, and nothing changed, when the budget is too
// small. A fresh buffer, so that the library does not round the size up.
template <class Buffer>
bool make_room(Buffer& buffer, std::size_t need, std::size_t& budget) {
  const std::size_t have = buffer.capacity();
  if (need <= have) return true;
  constexpr std::size_t unit = sizeof(typename Buffer::value_type);
  const std::size_t most = budget / unit;
  if (need - have > most) return false;
  const std::size_t doubled = std::max<std::size_t>(have, 64);
  const std::size_t step = doubled <= most ? doubled : std::max<std::size_t>(have / 16, 64);
  const std::size_t grown = have + std::min(most, std::max(need - have, step));
  Buffer bigger;
  bigger.reserve(grown);
  bigger.assign(buffer.begin(), buffer.end());
  buffer.swap(bigger);
  const std::size_t used = (buffer.capacity() - have) * unit;
  budget = used < budget ? budget - used : 0;
  return true;
}

}  // namespace

bool NameList::add(std::string_view name, std::size_t& budget) {
  std::size_t left = budget;
  if (!make_room(text, text.size() + name.size(), left)) return false;
  if (!make_room(ends, ends.size() + 1, left)) return false;
  text.append(name);
  ends.push_back(text.size());
  budget = left;
  return true;
}

bool StreamModels::feed(const char* data, std::size_t size, std::size_t limit) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  const auto* end = p + size;
  while (p < end && !full) {
    if (const std::uint64_t left = scanner.chunk_left()) {
      // Binary values: passed over whole, and no line of interest holds them.
      const auto k = static_cast<std::size_t>(
          std::min<std::uint64_t>(left, static_cast<std::uint64_t>(end - p)));
      scanner.skip(k);
      p += k;
      if (reading == Reading::head) group = false;
      reading = Reading::nothing;
      continue;
    }
    // Bytes that change nothing go by in bulk, into the line being read if
    // there is one.
    const std::size_t k = scanner.inert(p, static_cast<std::size_t>(end - p));
    if (k > 0) {
      if (reading != Reading::nothing && !read_into_line(p, k, limit)) full = true;
      p += k;
      continue;
    }
    if (!take(*p++, limit)) full = true;
  }
  return !full;
}

bool StreamModels::take(unsigned char c, std::size_t limit) {
  const bool text = c != '\n' && !is_blank(c);
  // A "#modify" within a group modifies a statement of the group.
  const bool starts =
      text && (!scanner.in_statement() || (scanner.after_modify() && scanner.depth() == 0));
  const bool child = text && group && !decided && scanner.depth() == 1 &&
                     (scanner.line_start() || scanner.after_modify());
  const bool ended = scanner.step(c);
  if (starts) {
    reading = Reading::head;
    group = decided = model = false;
    line.clear();
  } else if (child) {
    reading = Reading::flags;
    line.clear();
  }
  if (reading != Reading::nothing && !read_into_line(&c, 1, limit)) return false;
  if (ended) {
    if (group && model) {
      // The name moves into the list: for a moment it is there twice, as
      // the line it came from was while it was read.
      const std::size_t after = held() - name.capacity();
      std::size_t budget = limit > after ? limit - after : 0;
      if (!models.add(name, budget)) return false;
      std::string().swap(name);
    }
    group = false;
    reading = Reading::nothing;
  }
  return true;
}

// Bytes of the line being read. It is read on only while it may still be
// the line wanted.
bool StreamModels::read_into_line(const unsigned char* p, std::size_t n, std::size_t limit) {
  // Room for the bytes, and for the "}\n" that closes a first line, before
  // they are held.
  std::size_t budget = limit > held() ? limit - held() : 0;
  if (!make_room(line, line.size() + n + 2, budget)) return false;
  line.append(reinterpret_cast<const char*>(p), n);
  const bool wanted = reading == Reading::flags ? stands_alone(line, "flags", " \t\r\n,]{")
                                                : stands_alone(line, "group", " \t\r\n,]{") ||
                                                      stands_alone(line, "#define", " \t\r");
  if (!wanted) {
    reading = Reading::nothing;
  } else if (line.back() == '\n') {
    line_read();
  }
  return true;
}

// A whole line: the first line of a statement, or a "flags" line of a group.
// The reader of whole scenes decides what it is.
void StreamModels::line_read() {
  const Reading what = reading;
  reading = Reading::nothing;
  try {
    if (what == Reading::head) {
      // The group's first line, closed at once.
      line += "}\n";
      scenefile::Statement root = scenefile::read(line);
      group = root.children.size() == 1 && root.children[0].is_block("group");
      if (group) name = std::move(root.children[0].name);
    } else {
      const scenefile::Statement root = scenefile::read(line);
      if (root.children.size() == 1 && root.children[0].kind == scenefile::Statement::Kind::Flags) {
        decided = true;
        model = (root.children[0].integer & model_flag) != 0;
      }
    }
  } catch (const scenefile::ParseError&) {
    // A malformed first line, or "flags" line, makes no model.
    decided = true;
    model = false;
  }
  // A long line (a long name) is not held on for the next one.
  if (line.capacity() > 4096) std::string().swap(line);
}

NameList StreamModels::finish() { return std::move(models); }

std::size_t StreamModels::held() const { return line.capacity() + name.capacity() + models.held(); }

void SceneModels::keep(const NameList& incoming) {
  for (std::size_t i = 0; i < incoming.size(); ++i) keep_one(incoming[i]);
}

void SceneModels::keep(const std::vector<std::string>& incoming) {
  for (const std::string& name : incoming) keep_one(name);
}

void SceneModels::keep_one(std::string_view name) {
  if (names.size() >= std::numeric_limits<std::uint32_t>::max() - 1) throw std::bad_alloc();
  const std::hash<std::string_view> hash;
  if ((names.size() + 1) * 2 > slots.size()) {
    std::vector<std::uint32_t> more(std::max<std::size_t>(16, slots.size() * 2), 0);
    const std::size_t mask = more.size() - 1;
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::size_t at = hash(names[i]) & mask;
      while (more[at] != 0) at = (at + 1) & mask;
      more[at] = static_cast<std::uint32_t>(i + 1);
    }
    slots.swap(more);
  }
  const std::size_t mask = slots.size() - 1;
  std::size_t at = hash(name) & mask;
  for (; slots[at] != 0; at = (at + 1) & mask) {
    if (names[slots[at] - 1] == name) return;
  }
  names.add(name);
  slots[at] = static_cast<std::uint32_t>(names.size());
}

std::string SceneModels::xml() const {
  std::string text;
  SceneDescription description(*this);
  while (description.next(*this, text)) {
  }
  return text;
}

bool SceneDescription::next(const SceneModels& scene, std::string& out, std::size_t about) {
  switch (stage) {
    case Stage::head:
      out += "<scene>\n    <modelsets>\n";
      if (models == 0) {
        out += "        <modelset modelset=\"active\" />\n";
        stage = Stage::tail;
      } else {
        out += "        <modelset modelset=\"active\">\n";
        stage = Stage::models;
      }
      return true;
    case Stage::models: {
      const std::size_t until = out.size() + about;
      do {
        const std::string_view name = scene[at];
        if (quote == 0) {
          // TinyXML quotes a value holding '"' with apostrophes.
          quote = name.find('"') == std::string_view::npos ? '"' : '\'';
          out += "            <model name=";
          out += quote;
        }
        if (!encode(name, out, until)) return true;
        out += quote;
        out += " />\n";
        quote = 0;
        offset = 0;
      } while (++at < models && out.size() < until);
      if (at == models) {
        out += "        </modelset>\n";
        stage = Stage::tail;
      }
      return true;
    }
    case Stage::tail:
      out += "    </modelsets>\n</scene>\n";
      stage = Stage::done;
      return true;
    case Stage::done:
      break;
  }
  return false;
}

// As TinyXML encodes a value: markup characters, and those below 32, as
// references.
bool SceneDescription::encode(std::string_view name, std::string& out, std::size_t until) {
  const std::size_t n = name.size();
  while (offset < n) {
    if (out.size() >= until) return false;
    const auto c = static_cast<unsigned char>(name[offset]);
    ++offset;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        if (c < 32) {
          static const char hex[] = "0123456789ABCDEF";
          out += "&#x";
          out += hex[c >> 4];
          out += hex[c & 15];
          out += ';';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return true;
}

}  // namespace orvrender
