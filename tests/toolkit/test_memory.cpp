// Host memory handed out and given back, and texts cut or refused at fixed
// host buffers.
#include "ToolkitTestSupport.h"

#include "ProToolkit.h"

#include <cstring>
#include <ostream>

namespace {

using MemoryTest = ToolkitTest;

TEST_F(MemoryTest, ArraysKnowTheirSizeAndAreFreedOnce) {
  ProArray array = nullptr;
  // Five elements of sizeof(double) bytes each; the size query reports elements, not bytes.
  ASSERT_EQ(ProArrayAlloc(5, sizeof(double), 1, &array), PRO_TK_NO_ERROR);
  int size = -1;
  ASSERT_EQ(ProArraySizeGet(array, &size), PRO_TK_NO_ERROR);
  EXPECT_EQ(size, 5);
  // copy keeps the released address so it can be handed back a second time.
  ProArray copy = array;
  ASSERT_EQ(ProArrayFree(&array), PRO_TK_NO_ERROR);
  EXPECT_EQ(array, nullptr);
  // A second release of the same array is refused, not a crash.
  EXPECT_NE(ProArrayFree(&copy), PRO_TK_NO_ERROR);
  EXPECT_NE(ProArraySizeGet(copy, &size), PRO_TK_NO_ERROR);
}

TEST_F(MemoryTest, UnknownPointersAreRefused) {
  double local[4] = {};
  // The pointer names stack memory that never came from ProArrayAlloc, so the host does not know
  // it.
  ProArray p = local;
  int size = 0;
  EXPECT_EQ(ProArraySizeGet(p, &size), PRO_TK_BAD_INPUTS);
  EXPECT_EQ(ProArrayFree(&p), PRO_TK_BAD_INPUTS);
  // A negative count and a zero element size are both refused before anything is handed out.
  EXPECT_EQ(ProArrayAlloc(-1, 8, 1, &p), PRO_TK_BAD_INPUTS);
  EXPECT_EQ(ProArrayAlloc(1, 0, 1, &p), PRO_TK_BAD_INPUTS);
}

// Each allocation is made in its own kind; the expected report lists them in alphabetical order
// (curve data before version stamp), not in the order they were made.
TEST(MemoryReport, ListsEveryKindNeverReleased) {
  host::HostSession session;
  host::Model& part = session.addPart(L"P");
  ProArray array = nullptr;
  ProArrayAlloc(3, 4, 1, &array);
  ProVerstamp stamp = nullptr;
  ProMdlVerstampGet(&part, &stamp);
  ProCurvedata* curve = nullptr;
  ProCurvedataAlloc(&curve);
  EXPECT_EQ(session.unreleased(),
            (std::vector<std::string>{"array of 3 x 4 bytes", "curve data", "version stamp"}));
  ProArrayFree(&array);
  ProVerstampFree(&stamp);
  ProCurvedataMemoryFree(curve);
  EXPECT_TRUE(session.unreleased().empty());
}

// No HostSession exists in this test, so every call fails with PRO_TK_GENERAL_ERROR, including a
// plain allocation.
TEST(MemoryReport, CallsWithoutASessionFail) {
  ProArray array = nullptr;
  EXPECT_EQ(ProArrayAlloc(1, 1, 1, &array), PRO_TK_GENERAL_ERROR);
  ProMdl model = nullptr;
  EXPECT_EQ(ProMdlCurrentGet(&model), PRO_TK_GENERAL_ERROR);
}

TEST_F(MemoryTest, ModelNamesAreCutToTheNameBuffer) {
  // Forty characters are more than ProName holds, so PRO_NAME_SIZE - 1 of them plus a terminator
  // must come back.
  const std::wstring longName(40, L'N');
  host::Model& part = session.addPart(longName);
  // A guard after the buffer must stay untouched.
  struct {
    ProName name;
    wchar_t guard[4];
  } buffer;
  std::wmemset(buffer.guard, L'G', 4);
  ASSERT_EQ(ProMdlNameGet(&part, buffer.name), PRO_TK_NO_ERROR);
  EXPECT_EQ(std::wstring(buffer.name), std::wstring(PRO_NAME_SIZE - 1, L'N'));
  EXPECT_EQ(std::wstring(buffer.guard, 4), L"GGGG");
}

TEST_F(MemoryTest, FileDialogRefusesAPathLongerThanItsBuffer) {
  // The path is PRO_PATH_SIZE + 1 characters, two more than the buffer holds with its terminator.
  session.user().answerFile(L"/" + std::wstring(PRO_PATH_SIZE, L'p'));
  ProPath result;
  // Prefilling with x shows that on refusal the result is emptied rather than left as it was.
  std::wmemset(result, L'x', PRO_PATH_SIZE);
  EXPECT_EQ(ProFileOpen(L"Open", L"*.fra", nullptr, nullptr, L"", L"", result),
            PRO_TK_LINE_TOO_LONG);
  EXPECT_EQ(result[0], L'\0');
}

TEST_F(MemoryTest, ViewNamesAreCutToTheirLines) {
  host::Model& part = session.addPart(L"P");
  // A hundred characters are cut to PRO_LINE_SIZE - 1 in the returned line.
  part.addView(std::wstring(100, L'v'), host::identity());
  ProLine* names = nullptr;
  int count = 0;
  ASSERT_EQ(ProViewNamesGet(&part, &names, nullptr, &count), PRO_TK_NO_ERROR);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::wstring(names[0]), std::wstring(PRO_LINE_SIZE - 1, L'v'));
  // The names come back as a host array and are given back through ProArrayFree.
  ProArrayFree(reinterpret_cast<ProArray*>(&names));
}

struct Conversion {
  std::wstring wide;
  int size;
  std::string narrow;
};

// Printed by its fields: printed as raw bytes it would show the padding
// between them, which is never written.
void PrintTo(const Conversion& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.wide) << " in " << c.size << " bytes as "
      << ::testing::PrintToString(c.narrow);
}

TEST(ConversionPrinter, ShowsTheFieldsAndNoRawBytes) {
  EXPECT_EQ(::testing::PrintToString(Conversion{L"ab", 2, "a"}), "L\"ab\" in 2 bytes as \"a\"");
}

class WideToNarrow : public ::testing::TestWithParam<Conversion> {};

TEST_P(WideToNarrow, CutsToTheBufferAndUsesTheAnsiCodePage) {
  const Conversion& c = GetParam();
  char buffer[16];
  // Prefilling with G lets the loop below spot any byte written at or past c.size.
  std::memset(buffer, 'G', sizeof buffer);
  ASSERT_EQ(ProWstringToString(buffer, c.wide.c_str(), c.size), buffer);
  EXPECT_EQ(std::string(buffer), c.narrow);
  // Nothing past the given size is written.
  for (int i = c.size; i < 16; ++i) EXPECT_EQ(buffer[i], 'G');
}

// Size 4 keeps "bra" plus its terminator and size 1 only the terminator; the two accented
// characters map to single bytes of the ANSI code page, while the Chinese character has no byte
// there and becomes '?'. The literals are split so the hex escapes do not take in the letter after
// them.
INSTANTIATE_TEST_SUITE_P(Texts, WideToNarrow,
                         ::testing::Values(Conversion{L"bracket", 16, "bracket"},
                                           Conversion{L"bracket", 4, "bra"},
                                           Conversion{L"Stra\u00dfe", 16,
                                                      "Stra\xdf"
                                                      "e"},
                                           Conversion{L"\u20ac5", 16,
                                                      "\x80"
                                                      "5"},
                                           Conversion{L"\u4e2d", 16, "?"},
                                           Conversion{L"x", 1, ""}));

TEST(NarrowToWide, CutsToTheBuffer) {
  wchar_t buffer[4];
  // Four wide characters hold "caf" and a terminator; the byte \xe9 is read in the same ANSI code
  // page and comes back as U+00E9. A null source or a zero size gives nullptr.
  ASSERT_EQ(ProStringToWstring(buffer, "caf\xe9s", 4), buffer);
  EXPECT_EQ(std::wstring(buffer), L"caf");
  ASSERT_EQ(ProStringToWstring(buffer, "\xe9", 4), buffer);
  EXPECT_EQ(std::wstring(buffer), L"\u00e9");
  EXPECT_EQ(ProStringToWstring(buffer, nullptr, 4), nullptr);
  EXPECT_EQ(ProStringToWstring(buffer, "a", 0), nullptr);
}

}  // namespace
