// When the times prove that a file is the version a read began with, and when only its bytes can.

#include "uploader/version_proof.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/deadlines.h"
#include "support/fake_drive.h"
#include "support/mounted_drive.h"
#include "support/temp_folder.h"
#include "upload_fixture.h"

namespace vantoria {
namespace {

ContentHash hash_of(const std::string& bytes) {
  ContentHash hash;
  hash.add(bytes);
  return hash;
}

// Waits until the file's last change lies more than a second (and a clock tick) back.
void let_rest(const std::string& path) {
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  const auto changed = std::chrono::seconds(info.st_ctim.tv_sec) +
                       std::chrono::nanoseconds(info.st_ctim.tv_nsec) + change_time_tick() +
                       std::chrono::seconds(1);
  ASSERT_TRUE(testing::eventually(
      [&] {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) >
               changed + std::chrono::milliseconds(1);
      },
      std::chrono::seconds(20)));
}

TEST(VersionProof, TimesProveOnlyAFileAtRestOnADriveThatStampsItsOwnChangeTimes) {
  testing::TempFolder local;
  testing::MountedDrive exfat(testing::DriveFormat::exfat);
  struct Place {
    const char* name;
    std::filesystem::path folder;
    bool times_prove;  // for a file at rest
  };
  std::vector<Place> places = {{"local disk", local.path(), true}};
  if (!exfat.skip_reason())
    places.push_back({"exfat-fuse", exfat.fresh_folder(), false});
  const std::string first = *fake::make_file_bytes(1 << 20, 1);
  for (const auto& place : places) {
    SCOPED_TRACE(place.name);
    const std::string path = (place.folder / "f.bin").string();
    testing::write_file(path, first);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);

    let_rest(path);
    auto proof = VersionProof::begin(fd);
    ASSERT_TRUE(proof) << proof.error();
    EXPECT_EQ(proof->settled(), place.times_prove);
    EXPECT_EQ(proof->times_prove(fd), place.times_prove);

    // Other bytes of the same size, the times put back: only the bytes tell.
    testing::save_keeping_times(path, 2);
    EXPECT_FALSE(proof->times_prove(fd));
    EXPECT_EQ(proof->holds(fd, first.size(), hash_of(first)), false);

    // The metadata alone changed: the bytes prove the version, and the times prove it from then
    // on, once the change is a tick old.
    testing::write_file(path, first);
    let_rest(path);
    proof = VersionProof::begin(fd);
    (void)::chmod(path.c_str(), 0600);  // exFAT takes it and keeps nothing
    let_rest(path);
    EXPECT_EQ(proof->holds(fd, first.size(), hash_of(first)), true);
    EXPECT_EQ(proof->times_prove(fd), place.times_prove);
    // A file shorter than the bytes to prove does not hold them.
    EXPECT_EQ(proof->holds(fd, first.size() + 1, hash_of(first + "x")), false);
    ::close(fd);
  }
}

}  // namespace
}  // namespace vantoria
