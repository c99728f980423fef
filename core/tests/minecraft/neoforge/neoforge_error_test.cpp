/*
 * Pins the wording of the two NeoForge error types, since their messages are compared as exact
 * text. Each table row pairs an error value with its full displayed text and the text of its next
 * cause, or nullopt where there is none. InstallProfileError describes faults in the
 * distribution's metadata; NeoForgeError wraps it as `Metadata` and adds download, archive,
 * processor and marker failures. The last test covers the diagnostic form, which keeps field names
 * and nested errors that the displayed text leaves out.
 */
#include "core/minecraft/neoforge/neoforge_error.hpp"

#include <gtest/gtest.h>

#include "core/tests/error_test_support.hpp"

namespace launcher_core {
namespace {

using namespace testing;

// Among these rows `InvalidLibraryUrl` alone carries another error, so it alone has a cause in the
// third column and a second line in its text. The others are complete in one sentence.
TEST(InstallProfileErrorTexts, EveryVariant) {
  using E = InstallProfileError;
  // `LoaderVersionMismatch` reverses its fields in the text just as the Minecraft mismatch does:
  // requested 21.1.77 is given first, and found 21.1.70 is printed first. The two values differ in
  // each mismatch row so that swapped fields show up as a wrong message.
  expect_error_rows<E>({
      {E::UnsupportedProfileSpec{2}, "unsupported NeoForge install profile spec 2", std::nullopt},
      // The installer's version comes first although `requested` is the first field.
      {E::MinecraftVersionMismatch{"1.21.1", "1.20.1"},
       "NeoForge distribution targets Minecraft 1.20.1, requested 1.21.1", std::nullopt},
      {E::LoaderVersionMismatch{"21.1.77", "21.1.70"},
       "NeoForge distribution version 21.1.70 does not match requested loader 21.1.77",
       std::nullopt},
      {E::UnsafeVersion{"../21"}, "unsafe NeoForge version ../21", std::nullopt},
      {E::UnsafeArchiveEntry{"/../version.json"},
       "unsafe NeoForge installer entry /../version.json", std::nullopt},
      {E::UnsafeLibraryPath{"net.neoforged:neoforge:21", "../x.jar"},
       "NeoForge library net.neoforged:neoforge:21 has unsafe path ../x.jar", std::nullopt},
      {E::MissingLibraryField{"net.neoforged:neoforge:21", "downloads.artifact"},
       "NeoForge library net.neoforged:neoforge:21 is missing downloads.artifact", std::nullopt},
      {E::InvalidLibraryUrl{"net.neoforged:neoforge:21", url_error()},
       "NeoForge library net.neoforged:neoforge:21 has an invalid URL\nПричина: empty host",
       "empty host"},
      {E::DuplicateLibrary{"a:b:1"}, "NeoForge profile contains duplicate library a:b:1",
       std::nullopt},
      {E::InvalidMavenCoordinate{"nocolon"}, "invalid Maven coordinate nocolon", std::nullopt},
      {E::MissingMainClass{}, "NeoForge version metadata has no main class", std::nullopt},
  });
}

// Causes reach the text in two ways. Some variants place the cause after a colon in their own
// sentence; others end without it, and the chain adds it on a line of its own. `Metadata` around
// `InvalidLibraryUrl` shows both: the library message is inline, and "empty host", one level
// further down, follows on the added line. The third column goes down one level and holds that
// error's own sentence, so "empty host" is absent from it there.
TEST(NeoForgeErrorTexts, EveryVariant) {
  using E = NeoForgeError;
  // Shared by the `Request` and `HttpStatus` rows, which begin with the same words. A request that
  // got no answer ends in "failed" and has a cause; one that got an answer ends in the status, 404
  // Not Found, and has none.
  const Url installer = url("https://maven.neoforged.net/releases/n/21/n-21-installer.jar");
  // One path serves the archive, generated-file and manifest rows, so their texts differ by the
  // wording of the variant alone. Sizes and exit codes further down are pinned as printed too: the
  // entry limit appears as 2097152 plain bytes, exit status 1 as decimal, and 3221225477 as the
  // hexadecimal 0xc0000005.
  const auto jar = path("/games/q/libraries/p.jar");
  // The separator the chain puts before a cause that the text does not yet contain, starting with
  // a line break. It has to be a std::string: the rows join it with `+`, and two plain literals
  // cannot be added that way.
  const std::string because = "\nПричина: ";
  // A `source`, or a carried error, is the next cause: the chain shows it unless the text holds
  // it already.
  expect_error_rows<E>({
      {E::Cancelled{}, "NeoForge preparation was cancelled", std::nullopt},
      {E::Metadata{InstallProfileError::MissingMainClass{}},
       "invalid NeoForge distribution metadata: NeoForge version metadata has no main class",
       "NeoForge version metadata has no main class"},
      {E::Metadata{InstallProfileError::InvalidLibraryUrl{"a:b:1", url_error()}},
       "invalid NeoForge distribution metadata: NeoForge library a:b:1 has an invalid URL" +
           because + "empty host",
       "NeoForge library a:b:1 has an invalid URL"},
      {E::InstallerUrl{url_error()}, "failed to construct NeoForge installer URL: empty host",
       "empty host"},
      {E::Request{installer, http_error()},
       "request for https://maven.neoforged.net/releases/n/21/n-21-installer.jar failed" +
           because + "error trying to connect: connection refused",
       "error trying to connect: connection refused"},
      {E::HttpStatus{installer, HttpStatus{404}},
       "request for https://maven.neoforged.net/releases/n/21/n-21-installer.jar returned 404 "
       "Not Found",
       std::nullopt},
      {E::ChecksumTooLarge{}, "NeoForge checksum response is too large", std::nullopt},
      {E::InvalidChecksum{}, "NeoForge checksum response is invalid", std::nullopt},
      {E::MissingContentLength{}, "NeoForge installer response has no content length",
       std::nullopt},
      {E::Download{DownloadError::Cancelled{}},
       "NeoForge artifact download failed: runtime download was cancelled",
       "runtime download was cancelled"},
      {E::Download{DownloadError::Request{url("https://m.example/x.jar"), http_error()}},
       "NeoForge artifact download failed: failed to download https://m.example/x.jar" + because +
           "error trying to connect: connection refused",
       "failed to download https://m.example/x.jar"},
      {E::OpenArchive{jar, io_error()},
       "failed to open NeoForge archive /games/q/libraries/p.jar" + because + "disk on fire",
       "disk on fire"},
      {E::InvalidArchive{zip_error()},
       "NeoForge installer is not a valid ZIP archive: invalid Zip archive: no end of central "
       "directory",
       "invalid Zip archive: no end of central directory"},
      {E::MissingArchiveEntry{"install_profile.json", zip_error()},
       "NeoForge installer is missing entry install_profile.json" + because +
           "invalid Zip archive: no end of central directory",
       "invalid Zip archive: no end of central directory"},
      {E::ArchiveEntryTooLarge{"install_profile.json", 2097152},
       "NeoForge installer entry install_profile.json exceeds 2097152 bytes", std::nullopt},
      {E::ReadArchiveEntry{"version.json", io_error()},
       "failed to read NeoForge installer entry version.json" + because + "disk on fire",
       "disk on fire"},
      {E::InvalidProfile{json_error()},
       "NeoForge install_profile.json is invalid: expected value at line 1 column 5",
       "expected value at line 1 column 5"},
      {E::InvalidVersion{json_error()},
       "NeoForge version.json is invalid: expected value at line 1 column 5",
       "expected value at line 1 column 5"},
      {E::CreateStaging{path("/games/q/versions"), io_error()},
       "failed to create NeoForge staging area under /games/q/versions" + because +
           "disk on fire",
       "disk on fire"},
      {E::WriteGenerated{jar, io_error()},
       "failed to write NeoForge generated file /games/q/libraries/p.jar" + because +
           "disk on fire",
       "disk on fire"},
      {E::ReadGenerated{jar, io_error()},
       "failed to read NeoForge generated file /games/q/libraries/p.jar" + because +
           "disk on fire",
       "disk on fire"},
      {E::InvalidGeneratedOutput{jar},
       "NeoForge processor did not produce a valid output at /games/q/libraries/p.jar",
       std::nullopt},
      {E::UnknownProcessorLibrary{"[a:b:1]"},
       "NeoForge processor references unknown library [a:b:1]", std::nullopt},
      {E::MissingProcessorMainClass{jar},
       "NeoForge processor JAR /games/q/libraries/p.jar has no Main-Class", std::nullopt},
      {E::InvalidManifest{jar},
       "NeoForge processor JAR /games/q/libraries/p.jar has an invalid "
       "manifest",
       std::nullopt},
      {E::InvalidProcessorArgument{"{BROKEN"}, "invalid NeoForge processor argument {BROKEN",
       std::nullopt},
      {E::MissingProcessorToken{"MAPPINGS"},
       "NeoForge processor argument references missing token MAPPINGS", std::nullopt},
      {E::ProcessorFailed{"net.neoforged:binarypatcher:2", ExitStatus{1}},
       "NeoForge processor net.neoforged:binarypatcher:2 exited with exit code: 1", std::nullopt},
      {E::ProcessorFailed{"p:q:1", ExitStatus{3221225477U}},
       "NeoForge processor p:q:1 exited with exit code: 0xc0000005", std::nullopt},
      {E::Process{StubError("process supervisor stopped without a result")},
       "NeoForge processor process failed: process supervisor stopped without a result",
       "process supervisor stopped without a result"},
      {E::BlockingTask{join_error()},
       "NeoForge filesystem task failed: task failed: worker panicked",
       "task failed: worker panicked"},
      {E::ReadMarker{path("/games/q/versions/n/.launcher-runtime.json"), io_error()},
       "failed to read NeoForge runtime marker /games/q/versions/n/.launcher-runtime.json" +
           because + "disk on fire",
       "disk on fire"},
      {E::SerializeMarker{json::JsonError("number out of range")},
       "failed to serialize NeoForge runtime marker: number out of range", "number out of range"},
      {E::CurrentDirectory{io_error()}, "failed to determine current directory: disk on fire",
       "disk on fire"},
      {E::NonUnicodePath{}, "NeoForge runtime path is not valid Unicode", std::nullopt},
  });
}

// The diagnostic form names the variant and its contents, where the displayed message is a
// sentence for the user. The variant is first wrapped in NeoForgeError because `debug()` is called
// on the wrapper.
TEST(NeoForgeErrorTexts, DiagnosticFormsKeepTheSources) {
  using E = NeoForgeError;
  // Named fields appear in braces, and the source is shown through its own diagnostic form, not
  // its message. The expected text calls `http_error().debug()` as well, so this line pins the
  // nesting and leaves the inner wording open.
  EXPECT_EQ(NeoForgeError(E::Request{url("https://m.example/x.jar"), http_error()}).debug(),
            "Request { url: \"https://m.example/x.jar\", source: " + http_error().debug() + " }");
  // The status appears as the raw `ExitStatus(1)`, while the displayed message for the same value
  // says "exit code: 1".
  EXPECT_EQ(NeoForgeError(E::ProcessorFailed{"p:q:1", ExitStatus{1}}).debug(),
            "ProcessorFailed { artifact: \"p:q:1\", status: ExitStatus(1) }");
  // A variant that merely carries another error uses parentheses and no field name. The inner
  // error keeps its braces and names its field `found`, a name the displayed text does not show.
  EXPECT_EQ(NeoForgeError(E::Metadata{InstallProfileError::UnsupportedProfileSpec{2}}).debug(),
            "Metadata(UnsupportedProfileSpec { found: 2 })");
}

}  // namespace
}  // namespace launcher_core
