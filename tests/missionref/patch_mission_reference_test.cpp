// The mission file reference patch: the screen rows, the entry and its
// echo, the question, the write, and the cursor placement.
#include "missionref/patch_mission_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/tool_frame.h"
#include "tests/support/fake_console.h"
#include "tests/support/fake_files.h"

namespace {

namespace ks = frame::keystate;
namespace vk = frame::vk;
using frame::CellPosition;
using frame::ConsoleEvent;
using missionref::kMissionNameOffset;
using missionref::kRequiredRomSize;
using missionref::kWrongSizeStatus;
using testing_support::FakeConsole;
using testing_support::FakeFiles;
using testing_support::FaultyFiles;
using testing_support::LoggedRequest;
using testing_support::Request;
using testing_support::keys::Char;
using testing_support::keys::Press;
using Bytes = std::vector<std::uint8_t>;
using Keys = std::vector<ConsoleEvent>;

// The title is printed with a row of dashes of the same length under it, which is why every
// expected screen begins with "Pelloran" and "--------".
const frame::ToolDefinition kHalvard{
    "Pelloran",
    {"Drop a (fixed) N64 C&C ROM on the icon of this program to replace the",
     "\"MISSION.ENG\" reference by a different file for extraction."},
    missionref::PatchMissionReference};

// The third argument is the character the key delivers, and the tool stores it unchanged in the
// name. So Enter becomes byte 13, Backspace byte 8, and Escape byte 27.
const ConsoleEvent kEnter = Press(vk::kReturn, 28, 13);
const ConsoleEvent kBackspace = Press(vk::kBack, 14, 8);
const ConsoleEvent kEscape = Press(vk::kEscape, 1, 27);
const ConsoleEvent kUp = Press(vk::kUp, 72, 0, ks::kEnhanced);        // 0, then 72
const ConsoleEvent kAlt2 = Press('2', 3, '2', ks::kLeftAlt);          // 0, then 121
const ConsoleEvent kShiftF6 = Press(vk::kF1 + 5, 64, 0, ks::kShift);  // 0, then 89
// Character 10, a line feed, unlike plain Enter's 13; the line feed test relies on the difference.
const ConsoleEvent kCtrlEnter = Press(vk::kReturn, 28, 10, ks::kLeftCtrl);

// One character event per byte, with case left as given, so the tests can check that the tool
// uppercases the name itself.
Keys Typed(std::string_view text) {
  Keys keys;
  for (const char c : text) keys.push_back(Char(c));
  return keys;
}

// Takes the left side by value, so chains like Typed(..) + Keys{..} + Typed(..) build a fresh
// sequence without changing any operand.
Keys operator+(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Tests check a row with rfind(kConfirmStart, 0) == 0, a starts-with test, to see that the
// question has been printed.
const std::string kConfirmStart = "Change \"MISSION.ENG\" location to \"";

// A 32 MiB image of filler with "MISSION.ENG" in the name field, made once.
const Bytes& Rom() {
  // Built once on the first call and shared by reference, so every test compares against the same
  // 32 MiB image without rebuilding it.
  static const Bytes rom = [] {
    // kRequiredRomSize is the 33554432 bytes named in the wrong-size message.
    Bytes bytes(static_cast<std::size_t>(kRequiredRomSize));
    // The (i * 7) % 251 filler varies with position, so a byte written at the wrong offset shows
    // up as a mismatch. For example, byte 1 is 7 and byte 36 is 1.
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>((i * 7) % 251);
    const std::string_view name = "MISSION.ENG";
    for (std::size_t i = 0; i < name.size(); ++i) {
      // Exactly the 11 letters of the default name are placed at the field offset; every other
      // byte keeps its filler.
      bytes[static_cast<std::size_t>(kMissionNameOffset) + i] = static_cast<std::uint8_t>(name[i]);
    }
    return bytes;
  }();
  return rom;
}

// The image with `name` in the name field.
Bytes RomWithName(const Bytes& name) {
  Bytes bytes = Rom();
  // Copies as many bytes as `name` holds from the field offset; the tests always pass 11.
  std::copy(name.begin(), name.end(), bytes.begin() + kMissionNameOffset);
  return bytes;
}

Bytes NameBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The fixture's console and file store live for one test, so loop-based tests build their own
// fresh pair for each case instead.
class Halvard : public ::testing::Test {
 protected:
  // Runs halvard on `rom` with the key events queued; returns the exit status.
  int Run(const Keys& keys, frame::FilePort* port = nullptr) {
    for (const ConsoleEvent& key : keys) console_.Queue(key);
    // A non-null port lets a test route requests through a wrapper such as FaultyFiles; otherwise
    // the fixture's own files_ answers. The argument "rom" is the file the tool opens.
    return frame::RunToolOn(kHalvard, console_, port != nullptr ? *port : files_,
                            {"halvard", "rom"});
  }
  // Create replaces any earlier "rom", so calling this again restores the unchanged image.
  void CreateRom(Bytes bytes = Rom()) { files_.Create("rom", std::move(bytes)); }
  const Bytes& Now() const { return files_.Bytes("rom"); }

  // An 80 by 25 console whose cursor starts at column 1, row 1, so the banner takes rows 1 and 2,
  // the prompt row 4, the entry row 6, the question row 8, the write row 9 and the end prompt row
  // 11.
  FakeConsole console_{{80, 25}, {1, 1}};
  FakeFiles files_;
};

TEST_F(Halvard, MainPathRowsBytesAndRequests) {
  CreateRom();
  // Eleven name keys, then 'Y' confirms and 'k' answers the end prompt; lowercase input is echoed
  // and stored in uppercase.
  EXPECT_EQ(Run(Typed("abcdefg.hij") + Typed("Yk")), 0);
  EXPECT_EQ(console_.Screen(),
            "Pelloran\n--------\n\nEnter the filename of the file to extract:\n\nABCDEFG.HIJ\n\n"
            "Change \"MISSION.ENG\" location to \"ABCDEFG.HIJ\"? (Y/N)\nWriting changes...Done.\n\n"
            "Press any key to continue.");
  // The expected bytes are the ASCII codes of "ABCDEFG.HIJ".
  EXPECT_EQ(Now(), RomWithName({0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x2E, 0x48, 0x49, 0x4A}));
  // The name goes out in one request, so that it is never half written.
  const std::vector<LoggedRequest> expected = {{Request::kOpen},
                                               {Request::kSize},
                                               {Request::kBeginChange, kMissionNameOffset, 11},
                                               {Request::kWrite, kMissionNameOffset, 11},
                                               {Request::kFlush},
                                               {Request::kEndChange},
                                               {Request::kClose}};
  EXPECT_EQ(files_.Log(), expected);
  // Zero left means all 13 queued keys were read: 11 for the name, one answer and one for the end
  // prompt.
  EXPECT_EQ(console_.EventsLeft(), 0u);
  // Zero open handles means the Close in the log released the file.
  EXPECT_EQ(files_.OpenCount(), 0);
  // The writes and their flush are held against interruption, and only they.
  EXPECT_EQ(console_.Holds(), (std::vector<bool>{true, false}));
}

// Only the letters a to z are folded to uppercase. Digits and punctuation pass unchanged, and raw
// characters such as 0x80, 0xFF and Escape (27) are stored as they are, so the name is always
// exactly the first 11 key characters.
TEST_F(Halvard, TypedNamesAreStoredAsTyped) {
  struct Case {
    Keys keys;
    Bytes name;
  };
  const std::vector<Case> cases = {
      {Typed("mission.eng"), NameBytes("MISSION.ENG")},
      {Typed("MISSION.ENG"), NameBytes("MISSION.ENG")},
      {Typed("1_.{~ zAZaz"), NameBytes("1_.{~ ZAZAZ")},
      {Typed("ab") + Keys{Press(0, 0, 0x80), Press(0, 0, 0xFF), kEscape} + Typed("cdefgh"),
       {'A', 'B', 0x80, 0xFF, 27, 'C', 'D', 'E', 'F', 'G', 'H'}},
  };
  for (const Case& c : cases) {
    FakeConsole console;
    FakeFiles files;
    files.Create("rom", Rom());
    // Every case is followed by 'y' to confirm and 'k' for the end prompt.
    for (const ConsoleEvent& key : c.keys + Typed("yk")) console.Queue(key);
    EXPECT_EQ(frame::RunToolOn(kHalvard, console, files, {"halvard", "rom"}), 0);
    EXPECT_EQ(files.Bytes("rom"), RomWithName(c.name));
    EXPECT_EQ(console.Row(9), "Writing changes...Done.");
  }
}

TEST_F(Halvard, WrongSizeIsRefusedWithoutReadingAKey) {
  // One byte short, one byte over, and an empty file; each is refused before the name prompt
  // appears.
  for (const frame::FilePosition size : {kRequiredRomSize - 1, kRequiredRomSize + 1, 0}) {
    FakeConsole console;
    FakeFiles files;
    // Filled with 0x4D, so the later comparison shows that nothing in the file was changed.
    Bytes image(static_cast<std::size_t>(size), 0x4D);
    files.Create("rom", image);
    // Two keys are queued, but the refusal path reads only one of them, so exactly one is left.
    console.Queue(Char('y'));
    console.Queue(Char('k'));
    EXPECT_EQ(frame::RunToolOn(kHalvard, console, files, {"halvard", "rom"}), kWrongSizeStatus);
    EXPECT_EQ(console.Screen(),
              "Pelloran\n--------\n\nThis is not a valid ROM. Filesize must be 33554432 bytes.\n\n"
              "Press any key to continue.")
        << size;
    EXPECT_EQ(console.EventsLeft(), 1u) << "only the end prompt reads a key";
    EXPECT_EQ(files.Bytes("rom"), image);
    EXPECT_EQ(files.OpenCount(), 0);
    // The log may contain an open, a size and a close, but never a write.
    for (const auto& r : files.Log()) EXPECT_NE(r.request, Request::kWrite);
  }
}

TEST_F(Halvard, AnswersOtherThanYAbort) {
  // Each of these six answers aborts: 'N', 'n', Enter, Escape, space and a digit.
  for (const ConsoleEvent& answer : {Char('N'), Char('n'), kEnter, kEscape, Char(' '), Char('7')}) {
    FakeConsole console;
    FakeFiles files;
    files.Create("rom", Rom());
    for (const ConsoleEvent& key : Typed("abcdefg.hij") + Keys{answer, Char('k')})
      console.Queue(key);
    EXPECT_EQ(frame::RunToolOn(kHalvard, console, files, {"halvard", "rom"}), 0);
    // The abort message takes the write's row 9, and the end prompt follows after one blank row.
    EXPECT_EQ(console.Row(9), "Aborted.");
    EXPECT_EQ(console.Row(11), "Press any key to continue.");
    EXPECT_EQ(files.Bytes("rom"), Rom());
    EXPECT_EQ(files.OpenCount(), 0);
    EXPECT_EQ(console.EventsLeft(), 0u);
  }
}

// Shift+F6 delivers 0 and then 89. The question reads the 0 and aborts, the end prompt consumes
// the pending 89, and the queued 'k' is never read.
TEST_F(Halvard, SpecialKeyAtTheQuestionAbortsAndItsSecondCodeEndsTheEndPrompt) {
  CreateRom();
  EXPECT_EQ(Run(Typed("abcdefg.hij") + Keys{kShiftF6, Char('k')}), 0);
  EXPECT_EQ(console_.Row(9), "Aborted.");
  EXPECT_EQ(console_.Row(11), "Press any key to continue.");
  EXPECT_EQ(console_.EventsLeft(), 1u) << "the end prompt takes the second code without waiting";
  EXPECT_EQ(Now(), Rom());
}

TEST_F(Halvard, SpecialKeyAsEleventhKeyDoesNotAnswerTheQuestion) {
  // With ten typed letters, the special key's first code becomes the eleventh character. Its
  // pending second code must not be taken as the answer.
  for (const ConsoleEvent& last : {kAlt2, kShiftF6}) {
    FakeConsole console;
    FakeFiles files;
    files.Create("rom", Rom());
    for (const ConsoleEvent& key : Typed("abcdefg.hi") + Keys{last}) console.Queue(key);
    bool askedWithNothingWritten = false;
    // This runs when the queue is empty and the tool wants another key. On the first call it
    // records whether the question is on row 8, the file is unchanged and row 9 is empty, then
    // feeds 'n' and 'k'. Later calls do nothing.
    console.OnEventsExhausted([&] {
      if (askedWithNothingWritten) return;
      askedWithNothingWritten = console.Row(8).rfind(kConfirmStart, 0) == 0 &&
                                files.Bytes("rom") == Rom() && console.Row(9).empty();
      console.Queue(Char('n'));
      console.Queue(Char('k'));
    });
    EXPECT_EQ(frame::RunToolOn(kHalvard, console, files, {"halvard", "rom"}), 0);
    EXPECT_TRUE(askedWithNothingWritten) << "the question must wait for a key";
    EXPECT_EQ(console.Row(9), "Aborted.");
    EXPECT_EQ(files.Bytes("rom"), Rom());
    EXPECT_EQ(console.Cell(11, 6), 0) << "the special key's first code is character 11";
  }
}

TEST_F(Halvard, SpecialKeyAsEleventhKeyStandsInTheNameWhenConfirmed) {
  CreateRom();
  EXPECT_EQ(Run(Typed("abcdefg.hi") + Keys{kAlt2} + Typed("yk")), 0);
  // The first code, 0, fills the eleventh byte. Because only "yk" is left afterwards, the second
  // code was not used to answer.
  EXPECT_EQ(Now(), RomWithName({'A', 'B', 'C', 'D', 'E', 'F', 'G', '.', 'H', 'I', 0}));
  EXPECT_EQ(console_.EventsLeft(), 0u);
}

// The entry row shows the default name under the cursor, so the row keeps the default's fifth
// letter 'I' where Enter was pressed, while byte 13 is stored.
TEST_F(Halvard, EnterAsFifthKeyKeepsTheDefaultLetterAndRestartsTheConfirmationRow) {
  CreateRom();
  EXPECT_EQ(Run(Typed("abcd") + Keys{kEnter} + Typed("efghij") + Typed("yk")), 0);
  EXPECT_EQ(console_.Row(6), "ABCDIEFGHIJ");
  // "EFGHIJ" and the question's end overwrite the start of the row.
  EXPECT_EQ(console_.Row(8), "EFGHIJ\"? (Y/N)N.ENG\" location to \"ABCD");
  EXPECT_EQ(console_.Row(9), "Writing changes...Done.");
  EXPECT_EQ(Now(), RomWithName({'A', 'B', 'C', 'D', 0x0D, 'E', 'F', 'G', 'H', 'I', 'J'}));
}

TEST_F(Halvard, BackspaceAsThirdKeyErasesNothing) {
  CreateRom();
  EXPECT_EQ(Run(Typed("ab") + Keys{kBackspace} + Typed("cdefghij") + Typed("yk")), 0);
  // Backspace does not move the echo cursor, so position 3 keeps the default's 'S'. Byte 8 is
  // stored in place of a letter.
  EXPECT_EQ(console_.Row(6), "ABSCDEFGHIJ");
  // When the question prints the name, the 8 steps back over 'B', and 'C' overwrites it.
  EXPECT_EQ(console_.Row(8), kConfirmStart + "ACDEFGHIJ\"? (Y/N)");
  EXPECT_EQ(Now(), RomWithName({'A', 'B', 8, 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'}));
}

// Up delivers 0 and then 72. Both codes take a name position, 4 and 5, so only six more keys fit,
// and 72 shows and is stored as 'H'.
TEST_F(Halvard, SpecialKeyAsFourthKeyFillsTwoPositions) {
  CreateRom();
  EXPECT_EQ(Run(Typed("abc") + Keys{kUp} + Typed("defghi") + Typed("yk")), 0);
  EXPECT_EQ(console_.Cell(4, 6), 0);
  EXPECT_EQ(console_.Row(6), std::string("ABC") + '\0' + "HDEFGHI");
  EXPECT_EQ(Now(), RomWithName({'A', 'B', 'C', 0, 'H', 'D', 'E', 'F', 'G', 'H', 'I'}));
  EXPECT_EQ(console_.EventsLeft(), 0u);
}

TEST_F(Halvard, LineFeedAsEleventhKeyMovesTheConfirmationLineDown) {
  CreateRom();
  // Ten letters followed by Ctrl+Enter, so byte 10 becomes the eleventh character.
  EXPECT_EQ(Run(Typed("abcdefghij") + Keys{kCtrlEnter} + Typed("yk")), 0);
  // The line feed's echo leaves the default's eleventh letter 'G' on the entry row. It also moves
  // all later output one row down, so the question starts on row 9 instead of 8.
  EXPECT_EQ(console_.Row(6), "ABCDEFGHIJG");
  EXPECT_EQ(console_.Row(7), "");
  EXPECT_EQ(console_.Row(8), "");
  EXPECT_EQ(console_.Row(9), kConfirmStart + "ABCDEFGHIJ");
  // Inside the question, the line feed drops one row without returning to column 1. The text after
  // it therefore starts after 44 columns: 34 for the question's start plus 10 letters.
  EXPECT_EQ(console_.Row(10), std::string(44, ' ') + "\"? (Y/N)");
  EXPECT_EQ(console_.Row(11), "Writing changes...Done.");
  EXPECT_EQ(console_.Row(13), "Press any key to continue.");
  EXPECT_EQ(Now()[static_cast<std::size_t>(kMissionNameOffset) + 10], 10);
}

// Keys are fed one at a time from the callback, so the cursor and the open-handle count are
// captured at each wait.
TEST_F(Halvard, CursorStandsOnTheEntryCellWhileEachKeyIsAwaited) {
  CreateRom();
  const Keys keys = Typed("abcdefg.hij") + Typed("yk");
  std::vector<CellPosition> cursors;
  std::vector<int> openCounts;
  std::size_t next = 0;
  console_.OnEventsExhausted([&] {
    if (next >= keys.size()) return;
    cursors.push_back(console_.Cursor());
    openCounts.push_back(files_.OpenCount());
    console_.Queue(keys[next++]);
  });
  // Nothing is queued up front; all 13 keys arrive through the callback.
  EXPECT_EQ(Run({}), 0);
  ASSERT_EQ(cursors.size(), keys.size());
  for (int i = 1; i <= 11; ++i) {
    EXPECT_EQ(cursors[static_cast<std::size_t>(i - 1)], (CellPosition{i, 6})) << "key " << i;
  }
  // The twelfth wait is the answer: column 1 of row 9, the row after the question.
  EXPECT_EQ(cursors[11], (CellPosition{1, 9})) << "at the question";
  EXPECT_EQ(openCounts, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}))
      << "held through the entry and the question, released before the end prompt";
}

TEST_F(Halvard, FileIsReleasedBeforeTheEndPromptAfterAnAbort) {
  CreateRom();
  // Only the name and the 'n' answer are queued, so the callback fires first at the end prompt and
  // records the open count there.
  for (const ConsoleEvent& key : Typed("abcdefg.hij") + Typed("n")) console_.Queue(key);
  int openAtEndPrompt = -1;
  console_.OnEventsExhausted([&] {
    if (openAtEndPrompt != -1) return;
    openAtEndPrompt = files_.OpenCount();
    console_.Queue(Char('k'));
  });
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(console_.Row(9), "Aborted.");
  EXPECT_EQ(openAtEndPrompt, 0);
}

// When rows count from where output began, a start at row 4 shifts every row the tool addresses
// down by 3; the entry row 6 lands on row 9. The earlier line on row 1 stays untouched.
TEST_F(Halvard, TerminalRowsCountFromWhereOutputBegan) {
  frame::ConsoleStart start;
  start.kind = frame::ConsoleKind::kScreen;
  start.sizeKnown = true;
  start.size = {80, 25};
  start.cursorKnown = true;
  start.cursor = {1, 4};
  start.rowsFromOutputStart = true;
  console_.SetStart(start);
  console_.FillRow(1, "$ halvard rom.z64");
  CreateRom();
  EXPECT_EQ(Run(Typed("abcdefg.hij") + Typed("yk")), 0);
  EXPECT_EQ(
      console_.Screen(),
      "$ halvard rom.z64\n\n\nPelloran\n--------\n\nEnter the filename of the file to extract:\n\n"
      "ABCDEFG.HIJ\n\nChange \"MISSION.ENG\" location to \"ABCDEFG.HIJ\"? (Y/N)\n"
      "Writing changes...Done.\n\nPress any key to continue.");
  EXPECT_EQ(Now(), RomWithName(NameBytes("ABCDEFG.HIJ")));
}

// Starting at row 24 makes the output scroll. Every row the tool addresses then lies 13 rows lower
// than in the plain run, keeping the same spacing: prompt 17, entry 19, question 21, write 22, end
// prompt 24.
TEST_F(Halvard, TerminalRowsFollowScrolling) {
  frame::ConsoleStart start;
  start.kind = frame::ConsoleKind::kScreen;
  start.sizeKnown = true;
  start.size = {80, 25};
  start.cursorKnown = true;
  start.cursor = {1, 24};
  start.rowsFromOutputStart = true;
  console_.SetStart(start);
  CreateRom();
  EXPECT_EQ(Run(Typed("abcdefg.hij") + Typed("yk")), 0);
  EXPECT_EQ(console_.Row(17), "Enter the filename of the file to extract:");
  EXPECT_EQ(console_.Row(19), "ABCDEFG.HIJ");
  EXPECT_EQ(console_.Row(20), "");
  EXPECT_EQ(console_.Row(21), kConfirmStart + "ABCDEFG.HIJ\"? (Y/N)");
  EXPECT_EQ(console_.Row(22), "Writing changes...Done.");
  EXPECT_EQ(console_.Row(24), "Press any key to continue.");
}

// Without rowsFromOutputStart, the tool's rows are taken as absolute buffer rows. The banner
// starts at row 4, yet the echo still goes to absolute row 6.
TEST_F(Halvard, ScreenBufferRowsAreAbsolute) {
  frame::ConsoleStart start;
  start.kind = frame::ConsoleKind::kScreen;
  start.sizeKnown = true;
  start.size = {80, 25};
  start.cursorKnown = true;
  start.cursor = {1, 4};
  console_.SetStart(start);
  console_.FillRow(1, "earlier");
  CreateRom();
  EXPECT_EQ(Run(Typed("abcdefg.hij") + Typed("yk")), 0);
  // The echo goes to row 6; what follows it continues from row 7, over
  // the rows the prompt wrote.
  EXPECT_EQ(
      console_.Screen(),
      "earlier\n\n\nPelloran\n--------\nABCDEFG.HIJ\nEnter the filename of the file to extract:\n"
      "Change \"MISSION.ENG\" location to \"ABCDEFG.HIJ\"? (Y/N)\nWriting changes...Done.\n\n"
      "Press any key to continue.");
  EXPECT_EQ(Now(), RomWithName(NameBytes("ABCDEFG.HIJ")));
}

TEST_F(Halvard, ByteStreamRun) {
  struct Case {
    std::string input;
    // An empty name stands for "no write expected", and the image is then compared against the
    // untouched Rom().
    Bytes name;  // empty: nothing written
  };
  const std::vector<Case> cases = {
      {"abcdefg.hijyk", NameBytes("ABCDEFG.HIJ")},
      // An input that ends gives Escape from then on.
      {"abc" + std::string(10, '\x1B'), {}},
  };
  for (const Case& c : cases) {
    // A stream console cannot place the cursor. The echo therefore follows the default name on the
    // same line, and line breaks come out as CR LF.
    FakeConsole console = FakeConsole::Stream();
    FakeFiles files;
    files.Create("rom", Rom());
    console.QueueBytes(c.input);
    EXPECT_EQ(frame::RunToolOn(kHalvard, console, files, {"halvard", "rom"}), 0);
    EXPECT_EQ(files.Bytes("rom"), c.name.empty() ? Rom() : RomWithName(c.name));
    EXPECT_EQ(console.EventsLeft(), 0u);
    const std::string& shown = console.StreamBytes();
    if (c.name.empty()) {
      EXPECT_NE(shown.find("\r\nAborted.\r\n\r\nPress any key to continue.\r\n"), std::string::npos)
          << shown;
    } else {
      EXPECT_NE(
          shown.find(
              "Enter the filename of the file to extract:\r\n\r\nMISSION.ENGABCDEFG.HIJ\r\n\r\n" +
              kConfirmStart + "ABCDEFG.HIJ\"? (Y/N)\r\nWriting changes...Done.\r\n\r\n"),
          std::string::npos)
          << shown;
    }
  }
}

TEST_F(Halvard, WriteFailureIsReported) {
  // Requests: the open, the size, the start of the change, then the write
  // of the name and the flush. A refused write leaves the field all old.
  for (const int written : {0, 11}) {
    FakeConsole console;
    FakeFiles files;
    files.Create("rom", Rom());
    // The second argument picks the failing request: 4 makes the name's write fail, and 5 the
    // flush after it. In both cases the run exits with code 5.
    FaultyFiles faulty(files, written == 0 ? 4 : 5, 5);
    for (const ConsoleEvent& key : Typed("abcdefg.hij") + Typed("yk")) console.Queue(key);
    EXPECT_EQ(frame::RunToolOn(kHalvard, console, faulty, {"halvard", "rom"}), 5) << written;
    // The characters written before the failure, then the old name's rest.
    const auto kept = static_cast<std::size_t>(written);
    const std::string name =
        std::string("ABCDEFG.HIJ").substr(0, kept) + std::string("MISSION.ENG").substr(kept);
    EXPECT_EQ(files.Bytes("rom"), RomWithName(NameBytes(name))) << written;
    // The row has no "Done.", and the error is reported without the end prompt, so the queued 'k'
    // stays unread.
    EXPECT_EQ(console.Row(9), "Writing changes...") << written;
    EXPECT_EQ(console.Row(10).rfind("Runtime error 5 at 0x", 0), 0u) << console.Row(10);
    EXPECT_EQ(console.Screen().find("Press any key"), std::string::npos);
    EXPECT_EQ(console.EventsLeft(), 1u);
    EXPECT_EQ(files.OpenCount(), 0);
  }
}

// Another program changed the image while the tool waited for the name:
// nothing is written, and the failure report says why.
TEST_F(Halvard, AnImageChangedMeanwhileIsNotWritten) {
  CreateRom();
  // The image is marked as changed before the run and again at every wait. The fake's BeginChange
  // then answers kFileChangedCode, and the tool stops before writing.
  console_.OnWait([&] { files_.ChangeElsewhere("rom"); });
  files_.ChangeElsewhere("rom");
  EXPECT_EQ(Run(Typed("abcdefg.hij") + Typed("yk")), frame::kFileChangedCode);
  EXPECT_EQ(Now(), Rom());
  EXPECT_EQ(console_.Row(9), "Writing changes...");
  EXPECT_EQ(console_.Row(10).rfind("Runtime error 202 at 0x", 0), 0u) << console_.Row(10);
  for (const LoggedRequest& request : files_.Log()) EXPECT_NE(request.request, Request::kWrite);
  EXPECT_EQ(files_.OpenCount(), 0);
}

// A file size limit that falls inside the name field refuses the write
// before any byte of it; one at the field's end lets it through.
TEST_F(Halvard, ASizeLimitInsideTheFieldRefusesTheWrite) {
  // One limit lies inside the name field and one lies at or past its end. `fits` decides which
  // outcome is expected.
  for (const std::int64_t limit : {std::int64_t{2152930}, std::int64_t{2152935}}) {
    SCOPED_TRACE(limit);
    CreateRom();
    files_.SetSizeLimit(limit);
    // The fixture's console is reused across iterations, so it is replaced to start each run on a
    // blank screen with no keys queued.
    console_ = FakeConsole{{80, 25}, {1, 1}};
    const bool fits = limit >= kMissionNameOffset + missionref::kMissionNameLength;
    EXPECT_EQ(Run(Typed("abcdefg.hij") + Typed("yk")), fits ? 0 : FakeFiles::kTooLarge);
    EXPECT_EQ(Now(), fits ? RomWithName(NameBytes("ABCDEFG.HIJ")) : Rom());
    if (!fits) {
      EXPECT_EQ(console_.Row(9), "Writing changes...");
      EXPECT_EQ(console_.Row(10).rfind("Runtime error 27 at 0x", 0), 0u) << console_.Row(10);
    }
    EXPECT_EQ(files_.OpenCount(), 0);
  }
}

TEST_F(Halvard, OpenFailureShowsNoPrompt) {
  CreateRom();
  files_.MakeReadOnly("rom");
  // Opening a read-only file is refused with kDenied, and that code becomes the exit status. No
  // name prompt is shown.
  EXPECT_EQ(Run(Typed("ab")), FakeFiles::kDenied);
  EXPECT_EQ(console_.Screen(),
            "Pelloran\n--------\n\n\nError opening \"rom\"\n\nPress any key to continue.");
  // The end prompt consumed 'a', so only 'b' remains.
  EXPECT_EQ(console_.EventsLeft(), 1u);
  EXPECT_EQ(Now(), Rom());
}

// SetCursor on its own, inside a run so that the console is bound.
std::vector<CellPosition> g_positions;

void PlaceAndRecord(std::string_view) {
  // On an 80 by 25 screen, column 0, row 0, column 81 and row 26 are out of range. The call (80,
  // 25) is the last valid cell, and (255, 255) is out of range.
  const std::vector<std::pair<int, int>> calls = {{0, 6},   {1, 0}, {81, 6}, {1, 26},
                                                  {80, 25}, {0, 0}, {5, 3},  {255, 255}};
  for (const auto& [column, row] : calls) {
    missionref::SetCursor(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row));
    g_positions.push_back(frame::OutputPosition());
  }
}

TEST(SetCursor, CellsOffTheScreenAreIgnored) {
  FakeConsole console({80, 25}, {7, 10});
  FakeFiles files;
  console.Queue(Char('k'));
  g_positions.clear();
  const frame::ToolDefinition tool{"T", {"u"}, PlaceAndRecord};
  frame::RunToolOn(tool, console, files, {"t", "x"});
  const CellPosition start{1, 13};  // below the banner
  // Each ignored call leaves the position where the previous call left it. (0, 0) therefore still
  // reads (80, 25), and (255, 255) still reads (5, 3).
  EXPECT_EQ(g_positions, (std::vector<CellPosition>{
                             start, start, start, start, {80, 25}, {80, 25}, {5, 3}, {5, 3}}));
}

TEST(SetCursor, TerminalRowsThatLandOffTheScreenAreIgnored) {
  FakeConsole console({80, 25});
  frame::ConsoleStart start;
  start.kind = frame::ConsoleKind::kScreen;
  start.sizeKnown = true;
  start.size = {80, 25};
  start.cursorKnown = true;
  start.cursor = {1, 10};
  start.rowsFromOutputStart = true;
  console.SetStart(start);
  FakeFiles files;
  console.Queue(Char('k'));
  g_positions.clear();
  const frame::ToolDefinition tool{"T", {"u"}, PlaceAndRecord};
  frame::RunToolOn(tool, console, files, {"t", "x"});
  // Rows count from row 10: 25 and 6 land on 34 and 15; 3 on 12.
  const CellPosition below{1, 13};
  // Unlike the absolute case, (80, 25) is also refused, since row 25 maps to row 34, past the
  // screen.
  EXPECT_EQ(g_positions, (std::vector<CellPosition>{
                             below, below, below, below, below, below, {5, 12}, {5, 12}}));
}

}  // namespace
