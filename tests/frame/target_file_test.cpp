// Target file access over the in-memory file system: the open and its
// report, the byte operations, and the failed state.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "frame/frame_state.h"
#include "frame/target_file.h"
#include "frame/tool_frame.h"
#include "tests/support/fake_console.h"
#include "tests/support/fake_files.h"

namespace {

using frame::TargetFile;
using testing_support::FakeConsole;
using testing_support::FakeFiles;
using testing_support::FaultyFiles;
using testing_support::LoggedRequest;
using testing_support::Request;

class TargetFileTest : public ::testing::Test {
 protected:
  // Points the frame at `port`. Tests that use a FaultyFiles or a FakeFiles of their own call it
  // again after SetUp, so that their requests go through that port and not through files_.
  void Begin(frame::FilePort& port) { frame::detail::Begin(console_, port, {"tool"}); }
  // Every test starts over files_, so tests that only create files in files_ need no Begin of
  // their own.
  void SetUp() override { Begin(files_); }

  FakeConsole console_{{80, 25}, {1, 4}};
  FakeFiles files_;
};

// One refused open: `name` becomes the test's name, `argument` is passed to OpenTargetOrReport,
// and `prepare` sets up files_ before the open.
struct RefusedOpen {
  const char* name;
  std::string argument;
  // A plain function pointer, so each case's lambda must capture nothing.
  void (*prepare)(FakeFiles&);
};

class RefusedOpenTest : public TargetFileTest, public ::testing::WithParamInterface<RefusedOpen> {};

TEST_P(RefusedOpenTest, ShowsTheReportAndLeavesNoFailurePending) {
  const RefusedOpen& c = GetParam();
  c.prepare(files_);
  // Kept so that a refused open of an existing map.bin can be shown to leave its bytes alone. It
  // is empty when no map.bin exists.
  const auto before = files_.Exists("map.bin") ? files_.Text("map.bin") : std::string();
  EXPECT_FALSE(frame::OpenTargetOrReport(c.argument).has_value());
  // The refusal is reported on the console and not left as a pending failure.
  EXPECT_EQ(frame::PendingIoFailure(), 0);
  // An empty line, then the report with the whole argument.
  std::string shown;
  // The report can run over several rows. With the 300-character argument it is 15 + 300 + 1 = 316
  // characters long, so rows 5 to 25 are joined before the comparison.
  for (int row = 5; row <= 25; ++row) shown += console_.Row(row);
  EXPECT_EQ(console_.Row(4), "");
  EXPECT_EQ(shown, "Error opening \"" + c.argument + "\"");
  EXPECT_EQ(console_.Cursor().column, 1);
  EXPECT_EQ(files_.OpenCount(), 0);
  // Only the cases that prepare map.bin leave the named file present. The missing, empty and
  // overlong arguments must not create the file they name.
  EXPECT_EQ(files_.Exists(c.argument), c.argument == "map.bin");
  if (files_.Exists("map.bin")) {
    EXPECT_EQ(files_.Text("map.bin"), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, RefusedOpenTest,
    ::testing::Values(RefusedOpen{"missing", "missing.bin", [](FakeFiles&) {}},
                      RefusedOpen{"held_by_another_program", "map.bin",
                                  [](FakeFiles& f) {
                                    f.Create("map.bin", "abcd");
                                    f.HoldElsewhere("map.bin");
                                  }},
                      RefusedOpen{"read_only", "map.bin",
                                  [](FakeFiles& f) {
                                    f.Create("map.bin", "abcd");
                                    f.MakeReadOnly("map.bin");
                                  }},
                      RefusedOpen{"empty_argument", "", [](FakeFiles&) {}},
                      // The first 255 characters name a file, but the argument does not:
                      // it is refused rather than opening that other file.
                      RefusedOpen{"longer_than_255_characters",
                                  std::string(255, 'm') + std::string(45, 'x'),
                                  [](FakeFiles& f) { f.Create(std::string(255, 'm'), "keep"); }}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Exactly 255 characters is accepted. The 300-character argument above is refused.
TEST_F(TargetFileTest, ArgumentOf255CharactersOpens) {
  const std::string name(255, 'n');
  files_.Create(name, "ab");
  auto file = frame::OpenTargetOrReport(name);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->SizeInBytes(), 2);
}

// An empty file opens normally, is at its end straight away and puts nothing on the screen.
TEST_F(TargetFileTest, EmptyFileIsAtEndAtOnce) {
  files_.Create("empty", "");
  auto file = frame::OpenTargetOrReport("empty");
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->AtEnd());
  EXPECT_EQ(file->SizeInBytes(), 0);
  EXPECT_EQ(console_.Screen(), "");
}

// Trace: seeking to 8 in the 10-byte file and reading 4 gives 2 bytes, "89". Buffer bytes 2 and 3
// keep "yz", and the position becomes 10. Later reads, at the end and even from 100, return 0 and
// leave the buffer as it is.
TEST_F(TargetFileTest, ShortReadAtTheEndKeepsTheRestOfTheBuffer) {
  files_.Create("f", "0123456789");
  auto file = frame::OpenTargetOrReport("f");
  ASSERT_TRUE(file.has_value());
  std::array<char, 4> buffer{'w', 'x', 'y', 'z'};
  file->SeekTo(8);
  EXPECT_FALSE(file->AtEnd());
  EXPECT_EQ(file->ReadBytes(buffer.data(), 4), 2);
  EXPECT_EQ(std::string(buffer.data(), 4), "89yz");
  EXPECT_EQ(file->Position(), 10);
  EXPECT_TRUE(file->AtEnd());
  EXPECT_EQ(file->ReadBytes(buffer.data(), 4), 0);
  EXPECT_EQ(std::string(buffer.data(), 4), "89yz");
  file->SeekTo(100);
  EXPECT_EQ(file->ReadBytes(buffer.data(), 4), 0);
  EXPECT_EQ(std::string(buffer.data(), 4), "89yz");
}

// A seek only moves the position. Even at the largest 32-bit value it neither lengthens nor writes
// the 4-byte file.
TEST_F(TargetFileTest, SeekPastTheEndDoesNotChangeTheFile) {
  files_.Create("f", "0123");
  auto file = frame::OpenTargetOrReport("f");
  ASSERT_TRUE(file.has_value());
  file->SeekTo(2147483647);
  EXPECT_TRUE(file->AtEnd());
  EXPECT_EQ(file->SizeInBytes(), 4);
  EXPECT_EQ(files_.Text("f"), "0123");
}

// A write at position 4 of "0123" appends, so the size becomes 5. A write at 1 then overwrites
// "12" with "ab" and advances the position by its count, to 3.
TEST_F(TargetFileTest, WriteAtTheEndLengthensAndSizeSeesIt) {
  files_.Create("f", "0123");
  auto file = frame::OpenTargetOrReport("f");
  ASSERT_TRUE(file.has_value());
  file->SeekTo(4);
  EXPECT_TRUE(file->AtEnd());
  EXPECT_EQ(file->WriteBytes("!", 1), 1);
  EXPECT_EQ(file->SizeInBytes(), 5);
  EXPECT_TRUE(file->AtEnd());
  file->SeekTo(1);
  EXPECT_EQ(file->WriteBytes("ab", 2), 2);
  EXPECT_EQ(file->Position(), 3);
  EXPECT_EQ(files_.Text("f"), "0ab3!");
}

// The log is cleared after the open so that only the later requests count. Seeks send nothing;
// their positions reach the port as the offsets of the next read and write (6 and 2).
TEST_F(TargetFileTest, EachReadAndWriteIsOneRequestAndSeekingIsNone) {
  files_.Create("f", "0123456789");
  auto file = frame::OpenTargetOrReport("f");
  ASSERT_TRUE(file.has_value());
  files_.ClearLog();
  std::array<char, 4> buffer{};
  file->SeekTo(6);
  file->ReadBytes(buffer.data(), 4);
  file->SeekTo(2);
  file->WriteBytes("xy", 2);
  EXPECT_EQ(files_.Log(),
            (std::vector<LoggedRequest>{{Request::kRead, 6, 4}, {Request::kWrite, 2, 2}}));
}

// The second block closes nothing explicitly, so the count dropping back to 0 shows that the
// file's destructor releases it.
TEST_F(TargetFileTest, CloseReleasesTheFileAndSoDoesTheEndOfItsOwner) {
  files_.Create("f", "01");
  {
    auto file = frame::OpenTargetOrReport("f");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(files_.OpenCount(), 1);
    file->CloseTarget();
    EXPECT_EQ(files_.OpenCount(), 0);
  }
  {
    auto file = frame::OpenTargetOrReport("f");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(files_.OpenCount(), 1);
  }
  EXPECT_EQ(files_.OpenCount(), 0);
}

// A negative seek is refused: kBadPosition becomes pending and the position stays at 2.
TEST_F(TargetFileTest, NegativePositionIsAFailureAndStartsTheFailedState) {
  files_.Create("f", "0123");
  auto file = frame::OpenTargetOrReport("f");
  ASSERT_TRUE(file.has_value());
  file->SeekTo(2);
  file->SeekTo(-1);
  EXPECT_EQ(frame::PendingIoFailure(), FakeFiles::kBadPosition);
  EXPECT_EQ(file->Position(), 2);
}

// With FaultyFiles(files_, 3, 28), request 1 is the open, request 2 the read and request 3 the
// write, which fails with 28. From then on nothing reaches the port: size is 0, AtEnd is true,
// close leaves IsOpen true, the position stays 2, the file keeps its bytes and console text is
// dropped.
TEST_F(TargetFileTest, FailedStateDoesNothingAndEndsEveryPass) {
  files_.Create("f", "0123456789");
  FaultyFiles faulty(files_, 3, 28);  // open, read, then the write fails
  Begin(faulty);
  auto file = frame::OpenTargetOrReport("f");
  ASSERT_TRUE(file.has_value());
  std::array<char, 2> buffer{'?', '?'};
  EXPECT_EQ(file->ReadBytes(buffer.data(), 2), 2);
  EXPECT_EQ(file->WriteBytes("ab", 2), 0);
  EXPECT_EQ(frame::PendingIoFailure(), 28);
  const int requests = faulty.Requests();
  file->SeekTo(0);
  EXPECT_EQ(file->ReadBytes(buffer.data(), 2), 0);
  EXPECT_EQ(file->WriteBytes("zz", 2), 0);
  EXPECT_EQ(file->SizeInBytes(), 0);
  EXPECT_TRUE(file->AtEnd());
  file->FlushToStorage();
  file->CloseTarget();
  EXPECT_EQ(faulty.Requests(), requests);  // not one more request
  EXPECT_TRUE(file->IsOpen());
  EXPECT_EQ(file->Position(), 2);
  EXPECT_EQ(files_.Text("f"), "0123456789");
  frame::WriteText("silenced");
  EXPECT_EQ(console_.Screen(), "");
}

// A change that would write past the file size limit does not begin:
// the limit is compared with the end of the bytes the change may write
// (the file's size for a change to the end), before the port is asked.
TEST_F(TargetFileTest, AChangeBeyondTheFileSizeLimitDoesNotBegin) {
  // `failure` is the pending failure expected after BeginChange, with 0 meaning none.
  struct Case {
    std::int64_t limit;
    frame::FilePosition offset;
    std::int64_t length;
    std::uint16_t failure;
  };
  // The end of the change must not pass the limit. For the 100-byte file, kToTheEnd ends at 100,
  // so limit 100 passes while 99, 0, and 99 from offset 50 fail. 2152924 + 11 = 2152935 passes at
  // limit 2152935 but fails at 2152930 and at 2152924.
  const Case cases[] = {
      {frame::kNoSizeLimit, 0, frame::kToTheEnd, 0},
      {100, 0, frame::kToTheEnd, 0},  // the file's size: its last byte is below the limit
      {99, 0, frame::kToTheEnd, FakeFiles::kTooLarge},
      {0, 0, frame::kToTheEnd, FakeFiles::kTooLarge},
      {99, 50, frame::kToTheEnd, FakeFiles::kTooLarge},
      {2152935, 2152924, 11, 0},  // halvard's field ends at the limit
      {2152930, 2152924, 11, FakeFiles::kTooLarge},
      {2152924, 2152924, 11, FakeFiles::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    FakeFiles files;
    files.Create("f", std::string(100, 'f'));
    files.SetSizeLimit(c.limit);
    Begin(files);
    auto file = frame::OpenTargetOrReport("f");
    ASSERT_TRUE(file.has_value());
    files.ClearLog();
    file->BeginChange(c.offset, c.length);
    EXPECT_EQ(frame::PendingIoFailure(), c.failure);
    // The BeginChange request is logged only when no failure arose, which shows that the limit is
    // checked before the port is asked.
    bool asked = false;
    for (const LoggedRequest& request : files.Log())
      asked |= request.request == Request::kBeginChange;
    EXPECT_EQ(asked, c.failure == 0);
    // The change is ended and its failure taken on every case, so nothing pending carries into the
    // next one.
    file->EndChange();
    frame::TakePendingIoFailure();
  }
}

// The end of a change and a pass's own check report a file that another
// program changed meanwhile, at the caller's address.
TEST_F(TargetFileTest, AFileChangedDuringAChangeIsAFailure) {
  files_.Create("f", "0123");
  // The fake alters the file between the change's begin and end. BeginChange itself leaves no
  // failure, and the alteration only shows at EndChange.
  files_.ChangeElsewhereDuringChange("f");
  auto file = frame::OpenTargetOrReport("f");
  ASSERT_TRUE(file.has_value());
  file->BeginChange();
  EXPECT_EQ(frame::PendingIoFailure(), 0);
  file->EndChange();
  EXPECT_EQ(frame::PendingIoFailure(), frame::kFileChangedCode);
  // The first code is taken first, so the kFileChangedCode that follows comes from
  // ChangedElsewhere alone.
  frame::TakePendingIoFailure();
  file->ChangedElsewhere();
  EXPECT_EQ(frame::PendingIoFailure(), frame::kFileChangedCode);
  EXPECT_NE(frame::detail::State().failure.location, nullptr);
}

TEST_F(TargetFileTest, FailedOpenCodeIsClearedByTheOpen) {
  // The first request, the open, fails with 32. The open is reported on screen, and the code is
  // not left pending.
  FaultyFiles faulty(files_, 1, 32);
  files_.Create("f", "01");
  Begin(faulty);
  EXPECT_FALSE(frame::OpenTargetOrReport("f").has_value());
  EXPECT_EQ(frame::PendingIoFailure(), 0);
  EXPECT_NE(console_.Screen().find("Error opening \"f\""), std::string::npos);
}

}  // namespace
