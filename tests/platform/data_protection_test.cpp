/*
 * Exercises the sealing of secrets with a key kept either in a private file in the state folder or
 * in the desktop's Secret Service. A test typically seals a value and then checks it from outside:
 * a second protector must find the key again, or open_by_hand decrypts the value with OpenSSL and
 * the raw key. The key files are also checked for mode, size and leftovers, through a change of
 * key that runs in the order prepare_to_seal, protect, finish_key_change. The keyring tests share
 * a fixture that starts a test keyring and points the bus address at it.
 */
#include "platform/data_protection.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "support/file_call_spy.h"
#include "support/session_keyring.h"
#include "support/silent_bus.h"

namespace vantoria {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns a fresh folder and removes it with its contents at scope end. Copying is deleted because
// two owners would both remove the same folder.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vantoria-dp-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer, and
    // path_ may be taken from that buffer only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The overload with an error code does not throw for a file system error, which in a
    // destructor would end the whole test run.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied before the variable is set, since the pointer from getenv may not
    // survive setenv. A null pointer leaves old_ empty, so the destructor can tell "was unset"
    // from "was empty".
    if (const char* old = std::getenv(name_.c_str()))
      old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Strict about length: text that is not a whole number of four-character groups gives nullopt, as
// does text OpenSSL rejects. Empty text decodes to an empty string.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0)
    return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                   reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()));
  if (size < 0)
    return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded bytes, so they are taken off here. "TWE=" first
  // gives 3 bytes, and less one for the single "=" leaves the 2 bytes of "Ma".
  out.resize(static_cast<std::size_t>(size) - (text.ends_with("==") ? 2 : text.ends_with('=')));
  return out;
}

// Opens a stored value with OpenSSL directly, from the documented layout: the marker, then
// base64(12-byte nonce | cipher text | 16-byte tag), AES-256-GCM.
std::optional<std::string> open_by_hand(std::string_view key, std::string_view stored) {
  if (key.size() != 32 || !SecretProtector::is_protected(stored))
    return std::nullopt;
  const auto sealed = decode_base64(stored.substr(SecretProtector::kProtectedMarker.size()));
  // 28 is the 12-byte nonce plus the 16-byte tag. A body of exactly 28 bytes is allowed: it is a
  // sealed empty string.
  if (!sealed || sealed->size() < 28)
    return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed->data());
  const std::size_t text_size = sealed->size() - 28;
  std::string plain(text_size, '\0');
  // The tag is copied into a string of its own because EVP_CIPHER_CTX_ctrl takes a pointer to
  // non-const data.
  std::string tag = sealed->substr(12 + text_size);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int length = 0;
  // The order matters: the expected tag has to be set before EVP_DecryptFinal_ex, which does the
  // comparison and fails if key, nonce, cipher text or tag differ. No nonce length is set, as 12
  // bytes is the default for GCM. The first failing step skips the rest.
  const bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), bytes) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &length, bytes + 12,
                        static_cast<int>(text_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + length, &length) ==
          1;
  // Freed before the result is looked at, so the failing path releases the context too.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok)
    return std::nullopt;
  return plain;
}

// Gives each test its own folder path two levels below the temporary one. Neither level exists at
// the start, so the protector has to create them.
class KeyFileProtection : public ::testing::Test {
 protected:
  [[nodiscard]] fs::path folder() const { return dir_.path() / "state" / "nested"; }
  [[nodiscard]] fs::path key_file() const { return folder() / SecretProtector::kKeyFileName; }

  TempDir dir_;
};

TEST_F(KeyFileProtection, SealsWithAFreshNonceAndOpensAgain) {
  SecretProtector protector(folder(), KeyBackend::key_file_only);
  // No store has been chosen yet: that happens at first use, and the check at the end of this test
  // finds "key-file".
  EXPECT_FALSE(protector.key_store_in_use());

  // The explicit length 10 counts "nul", the zero byte and "inside", so the value really carries
  // an embedded zero. The long value and the empty one cover both ends of the size range.
  const std::vector<std::string> secrets = {
      "",
      "ya29.a0AfH6SMBx-access",
      "1//0gRefresh+token/with=odd_chars",
      "SID=abc; HSID=def; __Secure-3PSID=ghi",
      "ünïcødé ✓",
      std::string("nul\0inside", 10),
      std::string(20000, 'x'),
  };
  for (const auto& plain : secrets) {
    SCOPED_TRACE(plain.substr(0, 40));
    const auto first = protector.protect(plain);
    // Sealing the same text twice must give two different values, which shows that the nonce is
    // not reused or derived from the text.
    const auto second = protector.protect(plain);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(SecretProtector::is_protected(*first));
    EXPECT_NE(*first, *second);
    // The empty string is found in every string, so the search for leaked plain text would fail on
    // it. Very short texts are left out because they could turn up in base64 by chance.
    if (plain.size() > 4) {
      EXPECT_EQ(first->find(plain), std::string::npos);
    }

    const auto opened = protector.reveal(*first);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, plain);
    // The layout is what the file format says, readable with nothing but the key.
    EXPECT_EQ(open_by_hand(read_file(key_file()), *second), plain);
  }
  EXPECT_EQ(protector.key_store_in_use(), "key-file");
}

TEST_F(KeyFileProtection, KeyFileIsCreatedPrivateWhateverTheUmask) {
  // With a umask of 0 nothing is masked out of the mode, so 0600 can come only from the program
  // itself. The umask belongs to the whole process and is put back before the first assertion,
  // which could otherwise leave the test early with it changed.
  const mode_t old_umask = ::umask(0);
  SecretProtector protector(folder(), KeyBackend::key_file_only);
  const auto sealed = protector.protect("token");
  ::umask(old_umask);
  ASSERT_TRUE(sealed) << sealed.error();

  struct stat info {};
  ASSERT_EQ(::stat(key_file().c_str(), &info), 0);
  // The mask 07777 keeps the set-user, set-group and sticky bits in the comparison as well as the
  // nine permission bits.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  // Nothing else is left behind next to it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(KeyFileProtection, PlainValuesPassThroughWithoutAKey) {
  SecretProtector protector(folder(), KeyBackend::key_file_only);
  // A value without the current marker comes back unchanged, even one whose marker differs only in
  // its version. Such a reveal needs no key, so it must not create one either.
  for (const std::string plain : {"", "ya29.plain-old-token", "vantoria-protected:v0:abc"}) {
    const auto revealed = protector.reveal(plain);
    ASSERT_TRUE(revealed) << revealed.error();
    EXPECT_EQ(*revealed, plain);
  }
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(KeyFileProtection, DamagedOrChangedValuesAreRefused) {
  SecretProtector protector(folder(), KeyBackend::key_file_only);
  const auto sealed = protector.protect("refresh-token-value");
  ASSERT_TRUE(sealed) << sealed.error();
  const std::string marker(SecretProtector::kProtectedMarker);
  const std::size_t body = marker.size();

  // Swaps one base64 character for another valid one, and always for a different one: "A" becomes
  // "B", anything else becomes "A". The text still decodes, so the refusal has to come from the
  // authentication tag.
  const auto flip = [&](std::size_t at) {
    std::string changed = *sealed;
    changed[at] = changed[at] == 'A' ? 'B' : 'A';
    return changed;
  };
  struct Case {
    const char* name;
    std::string stored;
  };
  // The 12-byte nonce fills the first 16 characters of the body, so offset 2 falls in the nonce
  // and offset 20 in the cipher text. The 19-byte secret makes 47 bytes, or 64 characters. Six
  // from the end lies in the tag, and cutting off 4 characters leaves valid base64 of 45 bytes
  // whose tag no longer fits.
  const Case cases[] = {
      {"nonce changed", flip(body + 2)},
      {"cipher text changed", flip(body + 20)},
      {"tag changed", flip(sealed->size() - 6)},
      {"cut short", sealed->substr(0, sealed->size() - 4)},
      {"not base64", marker + "!!!!not*base64"},
      {"empty body", marker},
      {"too short for nonce and tag", marker + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
      {"line break inside", sealed->substr(0, body + 8) + "\n" + sealed->substr(body + 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto revealed = protector.reveal(c.stored);
    ASSERT_FALSE(revealed);
    // Every kind of damage reports under the same opening words, whether decoding, the length
    // check or decryption failed.
    EXPECT_TRUE(revealed.error().starts_with("Could not open a protected value: "))
        << revealed.error();
  }
}

TEST_F(KeyFileProtection, AnotherProtectorOverTheSameFolderOpensItsValues) {
  std::string sealed;
  {
    // The first protector is gone before the second is made, so the key can reach the second only
    // through the file.
    SecretProtector first(folder(), KeyBackend::key_file_only);
    sealed = first.protect("cookie-jar").value();
  }
  SecretProtector second(folder(), KeyBackend::key_file_only);
  EXPECT_EQ(second.reveal(sealed).value(), "cookie-jar");

  // Another user's state folder has another key.
  SecretProtector stranger(dir_.path() / "elsewhere", KeyBackend::key_file_only);
  const auto foreign = stranger.reveal(sealed);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(),
            "Could not open a protected value: it was sealed with another key or has been changed");
  // Opening makes no key.
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere"));
}

// Eight threads seal through one protector while no key exists yet. If two of them made different
// keys, the values sealed with the losing key could not be opened later.
TEST_F(KeyFileProtection, ConcurrentFirstUseAgreesOnOneKey) {
  SecretProtector protector(folder(), KeyBackend::key_file_only);
  std::vector<std::string> sealed(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < sealed.size(); ++i) {
      // Each thread writes only its own element and the vector is never resized, so no lock is
      // needed. A failed protect stores "", which reveal passes through as plain text and which
      // then differs from the expected number.
      threads.emplace_back(
          [&, i] { sealed[i] = protector.protect(std::to_string(i)).value_or(""); });
    }
  }
  // The jthreads have joined at the end of the block above. A new protector reads the key from
  // disk, so all eight values must match the key that ended up in the file.
  SecretProtector later(folder(), KeyBackend::key_file_only);
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    EXPECT_EQ(later.reveal(sealed[i]).value_or("<failed>"), std::to_string(i));
  }
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  // lstat describes a symbolic link itself, not its target, so a link cannot pass for the file
  // behind it. This is EXPECT because ASSERT needs a function returning void; after a failure the
  // zeroed struct gives mode 0.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A key file that cannot be trusted never stops sealing: a new private key takes its place, and
// whatever it pointed at is left alone.
TEST_F(KeyFileProtection, AKeyFileThatCannotBeUsedIsReplacedBeforeSealing) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool needs_root;
  };
  const std::string key(32, 'k');
  // Returns a maker that holds mode and bytes by value, as these parameters are gone by the time
  // it runs. The chmod comes after the write because the umask would otherwise decide the bits of
  // the new file.
  const auto regular = [&](mode_t mode, std::string bytes) {
    return [mode, bytes](const fs::path& path) {
      write_file(path, bytes);
      ::chmod(path.c_str(), mode);
    };
  };
  const Case cases[] = {
      {"group can read", regular(0640, key), false},
      {"others can read", regular(0604, key), false},
      {"group can write", regular(0620, key), false},
      {"the usual umask", regular(0644, key), false},
      {"empty", regular(0600, ""), false},
      {"a byte short", regular(0600, key.substr(1)), false},
      {"a byte long", regular(0600, key + "k"), false},
      {"a symbolic link",
       [&](const fs::path& path) {
         // The target is a proper 0600 file with a key of the right length, so the link itself is
         // the only reason to turn it down.
         regular(0600, key)(path.string() + ".real");
         fs::create_symlink(path.string() + ".real", path);
       },
       false},
      {"owned by another user",
       [&](const fs::path& path) {
         regular(0600, key)(path);
         ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a file to another user takes root, so that case is passed over for an ordinary user.
    if (c.needs_root && ::geteuid() != 0)
      continue;
    TempDir dir;
    const fs::path path = dir.path() / SecretProtector::kKeyFileName;
    c.make(path);

    SecretProtector protector(dir.path(), KeyBackend::key_file_only);
    const auto sealed = protector.protect("token");
    ASSERT_TRUE(sealed) << sealed.error();
    // As a save does once its file is in place.
    ASSERT_TRUE(protector.finish_key_change());
    // symlink_status does not follow links, so this shows that the link was replaced by a real
    // file and not merely written through.
    EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::regular);
    EXPECT_EQ(mode_of(path), 0600u);
    const std::string new_key = read_file(path);
    EXPECT_EQ(new_key.size(), 32u);
    EXPECT_NE(new_key, key);
    EXPECT_EQ(open_by_hand(new_key, *sealed), "token");
    // Only the symbolic link case has this file; its content must still be the old key.
    if (fs::exists(path.string() + ".real")) {
      EXPECT_EQ(read_file(path.string() + ".real"), key);
    }
    SecretProtector later(dir.path(), KeyBackend::key_file_only);
    EXPECT_EQ(later.reveal(*sealed).value_or("<failed>"), "token");
  }
}

// Found open to others, it still opens the values it sealed, so the user stays signed in, and is
// replaced in two steps: the new key beside it (the old one closed), then in its place. Until
// then a new start opens values sealed with either key, and goes on with the same new key.
TEST_F(KeyFileProtection, AKeyOpenToOthersIsReplacedOnlyOnceTheNewOneIsInUse) {
  std::string old_value;
  {
    SecretProtector first(folder(), KeyBackend::key_file_only);
    old_value = first.protect("refresh-token").value();
  }
  const std::string old_key = read_file(key_file());
  // Stands for a key file that became readable to others after values were already sealed with it.
  ASSERT_EQ(::chmod(key_file().c_str(), 0644), 0);
  const fs::path new_key_file = folder() / SecretProtector::kNewKeyFileName;

  SecretProtector protector(folder(), KeyBackend::key_file_only);
  EXPECT_EQ(protector.reveal(old_value).value_or("<failed>"), "refresh-token");
  // The change is noticed when the key is loaded, which the reveal above has done. Opening alone
  // does not replace the key, it only marks the change as due.
  EXPECT_TRUE(protector.key_change_due());

  // First step: the new key is written beside the old one, which keeps its content but goes back
  // to 0600. Removing the old key at this point would lose the values not yet sealed again.
  ASSERT_TRUE(protector.prepare_to_seal());
  EXPECT_EQ(read_file(key_file()), old_key);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(new_key_file), 0600u);
  const std::string new_key = read_file(new_key_file);
  ASSERT_EQ(new_key.size(), 32u);
  EXPECT_NE(new_key, old_key);
  const auto new_value = protector.protect("refresh-token").value();
  EXPECT_EQ(open_by_hand(new_key, new_value), "refresh-token");
  // Shows that sealing has already moved to the new key while the old one still sits under the
  // main name.
  EXPECT_FALSE(open_by_hand(old_key, new_value));

  // Cut short here: a new start opens both and seals with the same new key.
  {
    SecretProtector restarted(folder(), KeyBackend::key_file_only);
    EXPECT_EQ(restarted.reveal(old_value).value_or("<failed>"), "refresh-token");
    EXPECT_EQ(restarted.reveal(new_value).value_or("<failed>"), "refresh-token");
    EXPECT_TRUE(restarted.key_change_due());
    // The restarted protector picks up the waiting new key. Making a third one would leave
    // new_value without a key.
    EXPECT_EQ(open_by_hand(new_key, restarted.protect("again").value()), "again");
  }

  // Second step: the new key takes the main name and the old key is gone. Values sealed with the
  // old key must have been sealed again before this call.
  ASSERT_TRUE(protector.finish_key_change());
  EXPECT_FALSE(protector.key_change_due());
  EXPECT_EQ(read_file(key_file()), new_key);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_FALSE(fs::exists(new_key_file));
  SecretProtector later(folder(), KeyBackend::key_file_only);
  EXPECT_EQ(later.reveal(new_value).value_or("<failed>"), "refresh-token");
  EXPECT_FALSE(later.key_change_due());
}

// Where no key file can be stored, nothing is sealed, not even with a key already in memory that
// a later start would not find.
TEST_F(KeyFileProtection, NothingIsSealedWithAKeyThatIsNotOnDisk) {
  SecretProtector protector(folder(), KeyBackend::key_file_only);
  ASSERT_TRUE(protector.protect("token"));
  // A folder under the key file's name blocks the replacement, since a file cannot be renamed over
  // a directory. The protector still holds the key it used a moment ago in memory.
  fs::remove(key_file());
  fs::create_directory(key_file());

  const auto ready = protector.prepare_to_seal();
  ASSERT_FALSE(ready);
  EXPECT_TRUE(
      ready.error().starts_with("Could not protect a secret: could not replace the key "
                                "file "))
      << ready.error();
  const auto sealed = protector.protect("token");
  ASSERT_FALSE(sealed);
  EXPECT_TRUE(fs::is_directory(key_file()));

  // With the obstacle gone the same protector recovers without a restart, and what it seals opens
  // with the key now on disk.
  fs::remove(key_file());
  ASSERT_TRUE(protector.prepare_to_seal());
  EXPECT_EQ(open_by_hand(read_file(key_file()), protector.protect("token").value()), "token");
}

// FAT memory sticks and some FUSE mounts refuse hard links.
TEST_F(KeyFileProtection, TheKeyFileIsMadeWhereHardLinksAreRefused) {
  for (const int refusal : {EPERM, EOPNOTSUPP}) {
    SCOPED_TRACE(refusal);
    TempDir dir;
    testing::FileCallSpy spy;
    spy.refuse_hard_links(refusal);
    SecretProtector protector(dir.path(), KeyBackend::key_file_only);
    const auto sealed = protector.protect("token");
    ASSERT_TRUE(sealed) << sealed.error();
    const fs::path path = dir.path() / SecretProtector::kKeyFileName;
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(open_by_hand(read_file(path), *sealed), "token");
    // Only the key file may remain, so the way without hard links must also clean up its private
    // copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    // The recorded call shows that a hard link was really tried and refused; without it the test
    // could pass without touching the fallback.
    EXPECT_TRUE(std::ranges::any_of(spy.calls(), [](const auto& c) { return c.name == "link"; }));
  }
}

// A kill between writing a key's private copy and putting it in place left the copy, a key, in
// the state folder for good. The next start removes such copies at its first look at the key
// files, and nothing else: not a name that only looks alike, not what a link there points at, not
// a copy below the folder, nothing in a key folder that is a link.
TEST_F(KeyFileProtection, CopiesThatAKillLeftAreRemovedAtTheFirstLook) {
  const std::string tag = "0123456789abcdef";
  // The tag is 16 lowercase hex digits. Both the key and the waiting new key are written through
  // such copies, so both name forms have to be recognised.
  const std::string strays[] = {"secret.key." + tag + ".tmp", "secret.key.new." + tag + ".tmp"};
  const std::string kept[] = {
      "secret.key.0123456789abcde.tmp",   // a digit short
      "secret.key.0123456789ABCDEF.tmp",  // not as this program writes the tag
      "secret.key." + tag + ".tmp.old",   "old.secret.key." + tag + ".tmp",
      "secret.key.newer." + tag + ".tmp", "secret.key.tmp",
  };
  // This name and the next fit the pattern exactly, but one will be a link and the other a folder,
  // so the name alone must not decide.
  const std::string linked = "secret.key.fedcba9876543210.tmp";
  const std::string a_folder = "secret.key.00000000000000ff.tmp";
  struct FirstLook {
    const char* name;
    std::function<bool(SecretProtector&, const std::string& sealed)> use;
  };
  // Opening and sealing are separate ways to the first look at the key files, and either one has
  // to do the clean-up.
  const FirstLook looks[] = {
      {"opening a value",
       [](SecretProtector& p, const std::string& sealed) {
         return p.reveal(sealed).value_or("") == "token";
       }},
      {"sealing",
       [](SecretProtector& p, const std::string&) { return p.prepare_to_seal().has_value(); }},
  };
  for (const auto& look : looks) {
    SCOPED_TRACE(look.name);
    const TempDir dir;
    const fs::path folder = dir.path() / "state";
    std::string sealed;
    {
      SecretProtector first(folder, KeyBackend::key_file_only);
      sealed = first.protect("token").value();
    }
    const std::string key = read_file(folder / SecretProtector::kKeyFileName);
    // Each planted file holds the real key with mode 0600, so content and mode are those of a true
    // leftover and only name and place can make a difference.
    const auto plant = [&](const fs::path& path) {
      write_file(path, key);
      ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    };
    for (const auto& name : strays)
      plant(folder / name);
    for (const auto& name : kept)
      plant(folder / name);
    fs::create_directory(folder / "below");
    plant(folder / "below" / strays[0]);
    plant(dir.path() / "elsewhere");
    fs::create_symlink(dir.path() / "elsewhere", folder / linked);
    fs::create_directory(folder / a_folder);

    SecretProtector next(folder, KeyBackend::key_file_only);
    ASSERT_TRUE(look.use(next, sealed));
    // symlink_status is used so that a link left under this name would count as still there, even
    // if its target were missing.
    for (const auto& name : strays)
      EXPECT_FALSE(fs::exists(fs::symlink_status(folder / name))) << name;
    for (const auto& name : kept)
      EXPECT_EQ(read_file(folder / name), key) << name;
    EXPECT_EQ(read_file(folder / "below" / strays[0]), key);
    EXPECT_EQ(fs::symlink_status(folder / linked).type(), fs::file_type::symlink);
    EXPECT_EQ(read_file(dir.path() / "elsewhere"), key);
    EXPECT_TRUE(fs::is_directory(folder / a_folder));
    EXPECT_EQ(read_file(folder / SecretProtector::kKeyFileName), key);
  }

  // Here the state folder itself is a link. Sealing is refused, and the leftover behind the link
  // stays because clean-up does not follow the link either.
  const TempDir dir;
  fs::create_directory(dir.path() / "real");
  write_file(dir.path() / "real" / strays[0], "k");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "state");
  SecretProtector through_a_link(dir.path() / "state", KeyBackend::key_file_only);
  EXPECT_FALSE(through_a_link.prepare_to_seal());
  EXPECT_TRUE(fs::exists(dir.path() / "real" / strays[0]));
}

TEST(KeyStoreChoice, WithoutASessionBusTheKeyFileIsUsed) {
  TempDir dir;
  const ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  // Without an address, bus clients look for a socket in the runtime folder. Pointing that at an
  // empty temporary folder keeps the test away from the bus of whoever runs it.
  const ScopedEnv no_runtime_bus("XDG_RUNTIME_DIR", dir.path().string());
  SecretProtector protector(dir.path() / "state", KeyBackend::automatic);
  const auto sealed = protector.protect("token");
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(protector.key_store_in_use(), "key-file");
  EXPECT_TRUE(fs::exists(dir.path() / "state" / SecretProtector::kKeyFileName));
  EXPECT_EQ(protector.reveal(*sealed).value(), "token");
}

TEST(KeyStoreChoice, ABusThatNeverAnswersIsGivenUpInBoundedTime) {
  TempDir dir;
  const testing::SilentBus silent(dir.path());
  ASSERT_TRUE(silent.listening());
  const ScopedEnv silent_bus("DBUS_SESSION_BUS_ADDRESS", silent.address());

  // The clock starts before the protector is built, so the bound covers construction as well as
  // the first sealing.
  const auto started = std::chrono::steady_clock::now();
  SecretProtector protector(dir.path() / "state", KeyBackend::automatic);
  const auto sealed = protector.protect("token");
  const auto took = std::chrono::steady_clock::now() - started;

  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(protector.key_store_in_use(), "key-file");
  // The bus is given up after 5 s; one that is never given up waits a minute or more.
  EXPECT_LT(took, 30s);
}

// Starts a keyring for each test and sends the protector to it through the environment. A derived
// fixture changes only unlocked().
class KeyringProtection : public ::testing::Test {
 protected:
  [[nodiscard]] virtual bool unlocked() const { return true; }

  void SetUp() override {
    // Called from SetUp and not from a constructor, where the virtual unlocked() would not yet
    // reach the override in the derived fixture.
    auto started = test::SessionKeyring::start(dir_.path() / "keyring", unlocked());
    // A machine without the needed services skips these tests instead of failing them. TearDown
    // still runs after a skip, and resetting the empty members does nothing.
    if (!started)
      GTEST_SKIP() << "could not start a test keyring: " << started.error();
    keyring_ = std::move(*started);
    bus_.emplace("DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address());
  }
  void TearDown() override {
    // The old bus address comes back before the keyring stops, so the variable does not point at a
    // bus that has gone.
    bus_.reset();
    keyring_.reset();
  }

  [[nodiscard]] fs::path state(const char* name) const { return dir_.path() / name; }

  // What a desktop tool finds in the keyring under our attribute.
  [[nodiscard]] static std::string looked_up_key() {
    std::string out;
    // The shell inherits the bus address set in SetUp, so the tool asks the test keyring and not
    // the user's own.
    if (FILE* pipe = ::popen("secret-tool lookup purpose state-secrets 2>/dev/null", "r")) {
      std::array<char, 256> buffer{};
      while (std::fgets(buffer.data(), buffer.size(), pipe))
        out += buffer.data();
      ::pclose(pipe);
    }
    // The key is stored as base64 text. No output, or output that does not decode, becomes an
    // empty string, which open_by_hand rejects as a key.
    return decode_base64(out).value_or("");
  }

  TempDir dir_;
  std::unique_ptr<test::SessionKeyring> keyring_;
  std::optional<ScopedEnv> bus_;
};

TEST_F(KeyringProtection, KeepsTheKeyInTheSecretService) {
  std::string sealed;
  {
    SecretProtector protector(state("first"), KeyBackend::automatic);
    sealed = protector.protect("refresh-token").value();
    EXPECT_EQ(protector.key_store_in_use(), "secret-service");
    EXPECT_EQ(protector.reveal(sealed).value(), "refresh-token");
  }
  EXPECT_FALSE(fs::exists(state("first") / SecretProtector::kKeyFileName));
  // Opening the value with the key read by a separate tool proves that the keyring holds the very
  // key used for sealing.
  EXPECT_EQ(open_by_hand(looked_up_key(), sealed), "refresh-token");

  // The key belongs to the user, not to a folder: another protector finds the same one.
  SecretProtector again(state("second"), KeyBackend::automatic);
  EXPECT_EQ(again.reveal(sealed).value_or("<failed>"), "refresh-token");
  EXPECT_EQ(again.key_store_in_use(), "secret-service");
  EXPECT_FALSE(fs::exists(state("second") / SecretProtector::kKeyFileName));
}

TEST_F(KeyringProtection, OpensValuesSealedWhileTheKeyringWasAway) {
  SecretProtector without_keyring(state("app"), KeyBackend::key_file_only);
  const auto old_value = without_keyring.protect("sealed-with-key-file").value();

  // Both protectors share one folder, so this one finds the key file next to the keyring. It must
  // open old values with the file's key while it seals with the keyring's.
  SecretProtector with_keyring(state("app"), KeyBackend::automatic);
  EXPECT_EQ(with_keyring.reveal(old_value).value_or("<failed>"), "sealed-with-key-file");
  EXPECT_EQ(with_keyring.key_store_in_use(), "secret-service");

  // New values use the keyring's key, which the key file cannot open.
  const auto new_value = with_keyring.protect("sealed-with-keyring").value();
  EXPECT_FALSE(without_keyring.reveal(new_value));
}

TEST_F(KeyringProtection, KeyFileOnlyNeverAsksTheKeyring) {
  SecretProtector protector(state("app"), KeyBackend::key_file_only);
  ASSERT_TRUE(protector.protect("token"));
  EXPECT_EQ(protector.key_store_in_use(), "key-file");
  EXPECT_EQ(looked_up_key(), "");
}

// Runs the same set-up with a keyring that stays locked: the service answers, but a key cannot be
// stored in it.
class LockedKeyringProtection : public KeyringProtection {
 protected:
  [[nodiscard]] bool unlocked() const override { return false; }
};

TEST_F(LockedKeyringProtection, AKeyringThatCannotStoreFallsBackToTheKeyFile) {
  const auto started = std::chrono::steady_clock::now();
  SecretProtector protector(state("app"), KeyBackend::automatic);
  const auto sealed = protector.protect("token");
  ASSERT_TRUE(sealed) << sealed.error();
  // Waiting for an unlock that never comes would take the unlock bound, a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(protector.key_store_in_use(), "key-file");
  EXPECT_TRUE(fs::exists(state("app") / SecretProtector::kKeyFileName));
  // The fallback has to work in both directions: the value sealed with the key file also opens
  // again while the keyring is still locked.
  EXPECT_EQ(protector.reveal(*sealed).value(), "token");
}

}  // namespace
}  // namespace vantoria
