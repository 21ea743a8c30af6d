// The map cell pass: the cell rules, the marks, and the block pass checked
// against a plain cell-by-cell walk.
#include "mapcells/clean_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "frame/frame_state.h"
#include "frame/tool_frame.h"
#include "tests/support/fake_console.h"
#include "tests/support/fake_files.h"

namespace {

using mapcells::CellRule;
using mapcells::kDravimundRule;
using mapcells::kPelloranRule;
using testing_support::FakeConsole;
using testing_support::FakeFiles;
using testing_support::FaultyFiles;
using testing_support::LoggedRequest;
using testing_support::Request;
using Bytes = std::vector<std::uint8_t>;

// 2^20; progress marks fall on whole multiples of this counter value.
constexpr std::int64_t kMiB = 1048576;

// The walk that reads and rewrites the map one cell at a time, through a
// file position that moves as the target file's does. A cell that is not
// whole is never rewritten.
struct WalkResult {
  // The map after the walk.
  Bytes bytes;
  // The mark characters in the order the walk reached them.
  std::string marks;
};

// The counter steps by 2 per cell whether or not the cell is rewritten, and only a whole cell that
// the rule selects is rewritten. The loop tests the position from the step before: after a kept
// cell, that position is still the cell's start, so one more step runs. With kMiB - 2 bytes of
// 0xFF, that extra step takes the counter to kMiB and yields '.'. With 0x00, the rewritten last
// cell leaves the position at kMiB - 2 and the walk ends without a mark.
WalkResult WalkCellByCell(const CellRule& rule, Bytes bytes) {
  WalkResult result;
  const auto size = static_cast<std::int64_t>(bytes.size());
  std::int64_t position = 0;
  std::int64_t counter = 0;
  std::uint8_t cell[2] = {0, 0};
  while (position < size) {
    position = counter;
    // Between 0 and 2 bytes remain; a cell with fewer than 2 is read but never tested.
    const std::int64_t got = std::max<std::int64_t>(0, std::min<std::int64_t>(2, size - position));
    for (std::int64_t i = 0; i < got; ++i) cell[i] = bytes[static_cast<std::size_t>(position + i)];
    position = counter;
    if (got == 2 && rule.selects(cell[0], cell[1])) {
      bytes[static_cast<std::size_t>(counter)] = rule.firstReplacement;
      bytes[static_cast<std::size_t>(counter + 1)] = rule.secondReplacement;
      position = counter + 2;
    }
    counter += 2;
    // The mark is taken from the counter after its step, including any extra step past the last
    // cell.
    if (const auto mark = mapcells::ProgressMark(static_cast<frame::FilePosition>(counter))) {
      result.marks.push_back(*mark);
    }
  }
  result.bytes = std::move(bytes);
  return result;
}

struct PassRun {
  Bytes bytes;
  std::string stream;  // everything the console showed
  std::string marks;   // what stands between "Fixing: [*" and "]"
  // RunToolOn's return value.
  int status = 0;
};

void CleanWithPelloran(std::string_view argument) { mapcells::CleanMap(kPelloranRule, argument); }
void CleanWithDravimund(std::string_view argument) { mapcells::CleanMap(kDravimundRule, argument); }

// Chooses by address, so any rule other than kPelloranRule gets the dravimund definition; the
// statics stay alive across calls.
const frame::ToolDefinition& ToolFor(const CellRule& rule) {
  static const frame::ToolDefinition pelloran{"Pelloran", {"usage"}, CleanWithPelloran};
  static const frame::ToolDefinition dravimund{"Dravimund", {"usage"}, CleanWithDravimund};
  return &rule == &kPelloranRule ? pelloran : dravimund;
}

// Runs the real pass on `bytes`. At each mark it checks that every cell
// below the mark's counter value is done and every cell above it is not
// touched yet, as in the walk.
PassRun RunPass(const CellRule& rule, const Bytes& bytes, const Bytes* expected = nullptr) {
  // The stream console records raw output, with the "\r\n" line ends that the expected texts below
  // contain.
  FakeConsole console = FakeConsole::Stream();
  FakeFiles files;
  files.Create("map", bytes);
  // Answers the closing "Press any key" prompt.
  console.QueueBytes("k");
  // seen is the stream length already scanned, so each mark is handled once across flushes.
  // markValue is the counter value of the latest mark seen.
  std::size_t seen = 0;
  std::int64_t markValue = 0;
  console.OnFlush([&] {
    const std::string& shown = console.StreamBytes();
    const std::size_t fixing = shown.find("Fixing: [*");
    if (fixing == std::string::npos || expected == nullptr) return;
    // Scanning starts 10 characters past the match, just beyond "Fixing: [*", so the opening '*'
    // is not counted as a mark.
    for (std::size_t i = std::max(seen, fixing + 10); i < shown.size(); ++i) {
      const char c = shown[i];
      if (c != '.' && c != '-' && c != '*') continue;
      // Each mark moves markValue to the next multiple of kMiB, giving kMiB, then 2 * kMiB, and so
      // on. done is clipped to the map's size.
      markValue = (markValue / kMiB + 1) * kMiB;
      const Bytes& now = files.Bytes("map");
      const auto done = static_cast<std::size_t>(
          std::min<std::int64_t>(markValue, static_cast<std::int64_t>(now.size())));
      // A failing ASSERT here leaves only the flush callback; the failure is recorded and the pass
      // goes on.
      ASSERT_TRUE(std::equal(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(done),
                             expected->begin()))
          << "cells below " << markValue << " not done when its mark appeared";
      // Bytes from done upward must still equal the original map.
      ASSERT_TRUE(std::equal(now.begin() + static_cast<std::ptrdiff_t>(done), now.end(),
                             bytes.begin() + static_cast<std::ptrdiff_t>(done)))
          << "cells above " << markValue << " touched before their mark";
    }
    seen = shown.size();
  });
  PassRun run;
  run.status = frame::RunToolOn(ToolFor(rule), console, files, {"tool", "map"});
  run.bytes = files.Bytes("map");
  run.stream = console.StreamBytes();
  // If either marker is missing, as on a failed pass, marks stays empty.
  const std::size_t from = run.stream.find("Fixing: [*");
  const std::size_t to = run.stream.find("]\r\nDone.\r\n");
  if (from != std::string::npos && to != std::string::npos)
    run.marks = run.stream.substr(from + 10, to - from - 10);
  return run;
}

// About a quarter 0x00, a quarter 0xFF and half random bytes, repeatable for each seed, so both
// rules find cells to select and cells to keep.
Bytes MixedBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) {
    const auto pick = random() % 4;
    b = pick == 0 ? 0x00 : pick == 1 ? 0xFF : static_cast<std::uint8_t>(random());
  }
  return bytes;
}

TEST(CellRules, PelloranRewritesCellsWithoutFF) {
  // Cells 00 00 and 12 34 become 01 00, and 01 00 stays the same. Every cell holding an FF byte is
  // kept.
  const Bytes map = {0x00, 0x00, 0x12, 0x34, 0x01, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(RunPass(kPelloranRule, map).bytes,
            (Bytes{0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF}));
}

TEST(CellRules, DravimundRewritesCellsStartingWith00) {
  // The cells 00 00, 00 7F and 00 FF become FF 00; the cells starting with 01, FF or 80 are kept.
  const Bytes map = {0x00, 0x00, 0x00, 0x7F, 0x00, 0xFF, 0x01, 0x00, 0xFF, 0x00, 0x80, 0x00};
  EXPECT_EQ(RunPass(kDravimundRule, map).bytes,
            (Bytes{0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x01, 0x00, 0xFF, 0x00, 0x80, 0x00}));
}

TEST(CellRules, ASecondRunChangesNothing) {
  for (const CellRule* rule : {&kPelloranRule, &kDravimundRule}) {
    // A rewritten cell is either no longer selected or rewritten to the same bytes, so the second
    // run must leave the map as it is.
    const Bytes once = RunPass(*rule, MixedBytes(5000, 7)).bytes;
    EXPECT_EQ(RunPass(*rule, once).bytes, once);
  }
}

TEST(ProgressMarks, ByCounterValue) {
  // Only whole multiples of kMiB give a mark: multiples of 10 give '*', other multiples of 5 give
  // '-', and the rest give '.'.
  const std::vector<std::pair<std::int64_t, std::optional<char>>> cases = {
      {2, std::nullopt}, {kMiB - 2, std::nullopt}, {kMiB, '.'},      {kMiB + 2, std::nullopt},
      {4 * kMiB, '.'},   {5 * kMiB, '-'},          {10 * kMiB, '*'}, {15 * kMiB, '-'},
      {20 * kMiB, '*'},  {25 * kMiB, '-'},         {30 * kMiB, '*'}, {31 * kMiB, '.'}};
  for (const auto& [counter, mark] : cases) {
    EXPECT_EQ(mapcells::ProgressMark(static_cast<frame::FilePosition>(counter)), mark) << counter;
  }
}

TEST(MapPass, ProgressLineAndClosingLinesOnTheScreen) {
  FakeConsole console({80, 25}, {1, 1});
  FakeFiles files;
  Bytes map(static_cast<std::size_t>(10 * kMiB), 0x00);
  files.Create("map", map);
  console.Queue(testing_support::keys::Char('k'));
  // Ten MiB of zero cells give ten marks, '-' at the fifth and '*' at the tenth.
  EXPECT_EQ(frame::RunToolOn(ToolFor(kPelloranRule), console, files, {"pelloran", "map"}), 0);
  EXPECT_EQ(console.Screen(),
            "Pelloran\n--------\n\nFixing: [*....-....*]\nDone.\n\nPress any key to continue.");
  // No file may be left open once the tool returns.
  EXPECT_EQ(files.OpenCount(), 0);
}

struct MarksCase {
  const char* name;
  std::int64_t size;
  // Chosen so that every cell holds the same byte twice.
  std::uint8_t fill;  // every cell holds this byte twice
  // The expected characters between "Fixing: [*" and "]".
  const char* marks;
};

class MarksTest : public ::testing::TestWithParam<MarksCase> {};

// Each size must give its marks and a zero status; the near-kMiB cases follow the walk's extra
// step after a kept last cell.
TEST_P(MarksTest, StandBetweenTheBrackets) {
  const MarksCase& c = GetParam();
  const PassRun run = RunPass(kPelloranRule, Bytes(static_cast<std::size_t>(c.size), c.fill));
  EXPECT_EQ(run.marks, c.marks);
  EXPECT_EQ(run.status, 0);
}

// 0x00 cells are rewritten by pelloran, 0xFF cells are not.
INSTANTIATE_TEST_SUITE_P(
    Sizes, MarksTest,
    ::testing::Values(MarksCase{"empty", 0, 0x00, ""}, MarksCase{"one_cell_kept", 2, 0xFF, ""},
                      MarksCase{"one_mib", kMiB, 0x00, "."},
                      MarksCase{"one_mib_kept", kMiB, 0xFF, "."},
                      MarksCase{"three_mib", 3 * kMiB, 0xFF, "..."},
                      MarksCase{"ten_mib_kept", 10 * kMiB, 0xFF, "....-....*"},
                      MarksCase{"twenty_mib", 20 * kMiB, 0x00, "....-....*....-....*"},
                      MarksCase{"short_of_one_mib_last_cell_kept", kMiB - 2, 0xFF, "."},
                      MarksCase{"short_of_one_mib_last_cell_rewritten", kMiB - 2, 0x00, ""},
                      MarksCase{"odd_short_of_one_mib", kMiB - 1, 0x00, "."},
                      MarksCase{"odd_short_of_one_mib_by_three", kMiB - 3, 0x00, "."},
                      MarksCase{"odd_short_of_one_mib_by_five", kMiB - 5, 0x00, ""}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(MapPass, EmptyMap) {
  const PassRun run = RunPass(kPelloranRule, {});
  // With no cells there is no mark, so the bracket closes right after the '*'.
  EXPECT_NE(run.stream.find("\r\n\r\nFixing: [*]\r\nDone.\r\n\r\nPress any key to continue.\r\n"),
            std::string::npos);
  EXPECT_TRUE(run.bytes.empty());
}

TEST(MapPass, TrailingSingleByteIsLeftAndTheMapNeverGrows) {
  for (const CellRule* rule : {&kPelloranRule, &kDravimundRule}) {
    // A lone byte is never a whole cell, and the 3-byte map keeps its length with only the first
    // cell rewritten; both rules select 00 00.
    EXPECT_EQ(RunPass(*rule, {0x00}).bytes, Bytes{0x00});
    EXPECT_EQ(RunPass(*rule, {0x00, 0x00, 0x00}).bytes,
              (Bytes{rule->firstReplacement, rule->secondReplacement, 0x00}));
  }
}

TEST(MapPass, MatchesTheCellByCellWalk) {
  // The sizes cluster around odd and even lengths, 32768-byte blocks and kMiB mark boundaries.
  const std::vector<std::int64_t> sizes = {0,
                                           1,
                                           2,
                                           3,
                                           4,
                                           5,
                                           6,
                                           7,
                                           31,
                                           32,
                                           100,
                                           101,
                                           32766,
                                           32767,
                                           32768,
                                           32769,
                                           32770,
                                           65535,
                                           65536,
                                           kMiB - 4,
                                           kMiB - 3,
                                           kMiB - 2,
                                           kMiB - 1,
                                           kMiB,
                                           kMiB + 1,
                                           kMiB + 2,
                                           2 * kMiB - 1,
                                           2 * kMiB + 3,
                                           5 * kMiB - 2,
                                           5 * kMiB,
                                           10 * kMiB - 2,
                                           10 * kMiB - 1,
                                           10 * kMiB,
                                           10 * kMiB + 1};
  // The seed advances for every map so that no two maps are the same.
  std::uint32_t seed = 1;
  for (const std::int64_t size : sizes) {
    for (const CellRule* rule : {&kPelloranRule, &kDravimundRule}) {
      // Random cells, then the same with the last cell taken and left.
      for (int ending = 0; ending < 3; ++ending) {
        Bytes map = MixedBytes(static_cast<std::size_t>(size), seed++);
        if (size >= 2 && ending != 0) {
          // The start of the last whole cell: size 6 gives 4, and size 7 also gives 4, leaving
          // byte 6 as the odd tail.
          const std::size_t last = static_cast<std::size_t>(size - 2 - size % 2);
          // Ending 1 forces a 00 00 last cell, which both rules select; ending 2 forces FF FF,
          // which neither selects. This covers both sides of the walk's extra step.
          map[last] = ending == 1 ? 0x00 : 0xFF;
          map[last + 1] = ending == 1 ? 0x00 : 0xFF;
        }
        const WalkResult walk = WalkCellByCell(*rule, map);
        // Passing the walk's bytes makes RunPass also check, at every mark, what is done and what
        // is untouched.
        const PassRun run = RunPass(*rule, map, &walk.bytes);
        ASSERT_EQ(run.bytes, walk.bytes) << "size " << size << " ending " << ending;
        ASSERT_EQ(run.marks, walk.marks) << "size " << size << " ending " << ending;
      }
    }
  }
}

TEST(MapPass, WritesOnlyTheStretchesThatHoldSelectedCells) {
  // Three blocks; only the middle one holds cells that dravimund selects.
  Bytes map(3 * 32768, 0x11);
  // Both offsets are even, so each zero byte starts a cell that dravimund selects.
  map[32768 + 100] = 0x00;
  map[32768 + 2000] = 0x00;
  FakeConsole console = FakeConsole::Stream();
  FakeFiles files;
  files.Create("map", map);
  console.QueueBytes("k");
  frame::RunToolOn(ToolFor(kDravimundRule), console, files, {"dravimund", "map"});
  std::vector<testing_support::LoggedRequest> writes;
  for (const auto& r : files.Log()) {
    if (r.request == Request::kWrite) writes.push_back(r);
  }
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].offset, 32768 + 100);
  // The single write runs from the first selected cell to the end of the last one: 2000 - 100 + 2
  // bytes.
  EXPECT_EQ(writes[0].count, 2000u - 100u + 2u);
  EXPECT_LE(files.LargestTransfer(), 32768u);
}

TEST(MapPass, DataIsOnStorageBeforeDoneAndTheFileIsReleasedAfter) {
  FakeConsole console = FakeConsole::Stream();
  FakeFiles files;
  files.Create("map", Bytes(1000, 0x00));
  console.QueueBytes("k");
  bool flushedBeforeDone = false;
  // closedBeforeDone starts true so the first flush that shows "Done." takes a snapshot of the
  // log. The snapshot is taken again on later flushes only while a close has been seen.
  bool closedBeforeDone = true;
  console.OnFlush([&] {
    if (console.StreamBytes().find("Done.") == std::string::npos || !closedBeforeDone) return;
    closedBeforeDone = false;
    for (const auto& r : files.Log()) {
      flushedBeforeDone |= r.request == Request::kFlush;
      closedBeforeDone |= r.request == Request::kClose;
    }
  });
  frame::RunToolOn(ToolFor(kPelloranRule), console, files, {"pelloran", "map"});
  EXPECT_TRUE(flushedBeforeDone);
  EXPECT_FALSE(closedBeforeDone);
  EXPECT_EQ(files.OpenCount(), 0);
  EXPECT_EQ(console.Holds(), (std::vector<bool>{true, false}));
}

TEST(MapPass, OpenFailurePrintsNothingOfThePass) {
  FakeConsole console = FakeConsole::Stream();
  FakeFiles files;
  console.QueueBytes("k");
  EXPECT_EQ(frame::RunToolOn(ToolFor(kPelloranRule), console, files, {"pelloran", "no map"}),
            FakeFiles::kMissing);
  EXPECT_EQ(console.StreamBytes(),
            "Pelloran\r\n--------\r\n\r\n\r\nError opening \"no map\"\r\n\r\nPress any key to "
            "continue.\r\n");
}

// A map that another program changed after the open is not touched.
TEST(MapPass, AMapChangedElsewhereIsNotWritten) {
  const Bytes map(3 * 32768, 0x00);
  FakeFiles files;
  files.Create("map", map);
  // The pass has to end with kFileChangedCode, leave the bytes as they were and send no write at
  // all; the error line follows "Fixing: [*" directly.
  files.ChangeElsewhere("map");
  FakeConsole console = FakeConsole::Stream();
  console.QueueBytes("k");
  EXPECT_EQ(frame::RunToolOn(ToolFor(kPelloranRule), console, files, {"pelloran", "map"}),
            frame::kFileChangedCode);
  EXPECT_EQ(files.Bytes("map"), map);
  for (const LoggedRequest& request : files.Log()) EXPECT_NE(request.request, Request::kWrite);
  EXPECT_NE(console.StreamBytes().find("Fixing: [*\r\nRuntime error 202 at 0x"), std::string::npos)
      << console.StreamBytes();
}

TEST(MapPass, FailureMidPassEndsThePassAndIsReported) {
  const Bytes map(5 * 32768, 0x00);
  FakeFiles files;
  files.Create("map", map);
  // open, the start of the change, the size, then per block: read, write;
  // the second block's write fails.
  FaultyFiles faulty(files, 3 + 2 + 2, 5);
  FakeConsole console = FakeConsole::Stream();
  console.QueueBytes("k");
  EXPECT_EQ(frame::RunToolOn(ToolFor(kPelloranRule), console, faulty, {"pelloran", "map"}), 5);
  const Bytes& now = files.Bytes("map");
  // The first block holds rewritten cells; the second block and the end of the map are untouched.
  EXPECT_EQ(now[0], 0x01);
  EXPECT_EQ(now[32766], 0x01);
  EXPECT_EQ(now[32768], 0x00);
  EXPECT_EQ(now.back(), 0x00);
  EXPECT_EQ(console.StreamBytes().find("Done."), std::string::npos);
  EXPECT_NE(console.StreamBytes().find("Fixing: [*\r\nRuntime error 5 at 0x"), std::string::npos)
      << console.StreamBytes();
  EXPECT_EQ(files.OpenCount(), 0);
}

// A size limit below the map refuses the pass before its first byte; a
// map that another program shortens during the pass, or changes after its
// last write, fails it with 202, never "Done.".
TEST(MapPass, RefusedByASizeLimitOrFailedByAnotherProgram) {
  constexpr std::size_t kBlock = 32768;
  struct Case {
    const char* name;
    void (*prepare)(FakeFiles&);
    int status;
    // Counts 32768-byte blocks, so 40 blocks make 1.25 MiB.
    std::size_t blocksDone;  // of 40
    const char* line;        // what follows the banner, up to the failure report
  };
  // One byte under the size limit gives kTooLarge before any block is done. Shortening at read 34
  // leaves 33 blocks done, and a changed map after the last write leaves all 40 done. The last two
  // show one '.' because 32 blocks reach kMiB.
  const Case cases[] = {
      {"size limit below the map", [](FakeFiles& f) { f.SetSizeLimit(40 * kBlock - 1); },
       FakeFiles::kTooLarge, 0, "Fixing: [*"},
      {"shortened during the pass",
       [](FakeFiles& f) { f.ShortenBeforeRead("map", 34, 33 * kBlock + 100); },
       frame::kFileChangedCode, 33, "Fixing: [*."},
      {"changed after its last write", [](FakeFiles& f) { f.ChangeElsewhereDuringChange("map"); },
       frame::kFileChangedCode, 40, "Fixing: [*."},
  };
  const Bytes map(40 * kBlock, 0x00);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFiles files;
    files.Create("map", map);
    c.prepare(files);
    FakeConsole console = FakeConsole::Stream();
    console.QueueBytes("k");
    EXPECT_EQ(frame::RunToolOn(ToolFor(kPelloranRule), console, files, {"pelloran", "map"}),
              c.status);
    const Bytes& now = files.Bytes("map");
    // Clipped to the current size in case the map ends up shorter than the blocks counted as done.
    const std::size_t done = std::min(now.size(), c.blocksDone * kBlock);
    // Each done zero cell becomes 01 00, so exactly half the done bytes are 0x01 and none above
    // them are.
    EXPECT_EQ(std::count(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(done), 0x01),
              static_cast<std::ptrdiff_t>(done / 2));
    EXPECT_EQ(std::count(now.begin() + static_cast<std::ptrdiff_t>(done), now.end(), 0x01), 0);
    const std::string& shown = console.StreamBytes();
    EXPECT_EQ(shown.find("Done."), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::string(c.line) + "\r\nRuntime error " + std::to_string(c.status) +
                         " at 0x"),
              std::string::npos)
        << shown;
    EXPECT_EQ(files.OpenCount(), 0);
  }
}

}  // namespace
