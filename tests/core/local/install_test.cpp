/*
 * Tests installation from the inside out: the environment filter on plain strings, then single
 * commands run as real processes, then install_part building a Python environment from a wheel. A
 * command appends its output to a log, a failure message quotes the end of that log, and an atomic
 * flag stops a command that is running. The tests need /bin/sh, /usr/bin/env and a
 * /usr/bin/python3 that can create environments with pip.
 */
#include "core/local/install.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/core/local/local_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"

namespace lumivane::core::local {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(InstallEnvironment, CleansPythonAndPipSettings) {
  // Names are matched without regard to case, so Pip_Index_Url and pip_target go too, and the
  // prefix includes the underscore, so PIPX_HOME stays. The proxies are dropped but NO_PROXY is
  // kept. The fixed settings come last and replace the caller's own: PYTHONNOUSERSITE=0 does not
  // survive beside PYTHONNOUSERSITE=1.
  const std::vector<std::string> env = install_environment(
      {"HOME=/home/u", "PYTHONPATH=/x", "PYTHONHOME=/y", "PYTHONNOUSERSITE=0", "https_proxy=p",
       "ALL_PROXY=p", "NO_PROXY=keep", "Pip_Index_Url=http://evil", "pip_target=/t",
       "PIP_CONFIG_FILE=/home/u/pip.conf", "PIPX_HOME=keep", "PATH=/usr/bin"});
  EXPECT_EQ(env, (std::vector<std::string>{"HOME=/home/u", "NO_PROXY=keep", "PIPX_HOME=keep",
                                           "PATH=/usr/bin", "PYTHONNOUSERSITE=1",
                                           "PIP_CONFIG_FILE=/dev/null", "PIP_NO_INDEX=1",
                                           "PIP_DISABLE_PIP_VERSION_CHECK=1"}));
}

class InstallCommandTest : public ::testing::Test {
 protected:
  fs::path log() const { return dir_.path() / "install.log"; }
  // Runs within one test share the log and the stop flag, so a later run sees the earlier output.
  // The next test starts with a new fixture.
  Outcome run(const std::string& script) {
    return run_install_command({"/bin/sh", {"-c", script}, log()}, stop_);
  }
  lumivane::testing::TempDir dir_;
  std::atomic<bool> stop_{false};
};

TEST_F(InstallCommandTest, FailsWithTheLastSixLinesOfTheLog) {
  lumivane::testing::write_file(log(), "from an earlier step\n");
  // The script writes eight lines, "out 1" to "out 7" and "err". The last six begin at "out 3",
  // and "err" among them shows that standard error goes to the same log.
  const Outcome r = run("for i in 1 2 3 4 5 6 7; do echo out $i; done; echo err >&2; exit 3");
  EXPECT_EQ(r.kind, Outcome::Kind::failed);
  EXPECT_EQ(r.failure,
            (core::Failure{
                core::FailureKind::refused,
                "Installing failed (exit code: 3): out 3 / out 4 / out 5 / out 6 / out 7 / err"}));
  // Appended: the earlier step's output stays first.
  EXPECT_TRUE(lumivane::testing::read_text(log()).starts_with("from an earlier step\nout 1\n"));

  EXPECT_TRUE(run("echo fine").ok());
  // $$ is the shell itself, so the command ends by a signal and has no exit code. The tail is
  // taken from the whole log and not from this run, which wrote nothing: it still quotes the first
  // script and "fine".
  EXPECT_EQ(
      run("kill -9 $$").failure,
      (core::Failure{core::FailureKind::refused,
                     "Installing failed (signal: 9): out 4 / out 5 / out 6 / out 7 / err / fine"}));
}

TEST_F(InstallCommandTest, GivesTheCleanedEnvironment) {
  // These are set in the test's own environment, because that is what the command's environment is
  // made from.
  lumivane::testing::ScopedEnv pip("Pip_Foo", "1");
  lumivane::testing::ScopedEnv index("PIP_INDEX_URL", "https://example.invalid/simple");
  lumivane::testing::ScopedEnv path("PYTHONPATH", "/somewhere");
  ASSERT_TRUE(run_install_command({"/usr/bin/env", {}, log()}, stop_).ok());
  const std::string env = lumivane::testing::read_text(log());
  // The closing newline makes the match cover the whole value; without it, "PIP_NO_INDEX=1" would
  // also match "PIP_NO_INDEX=10".
  for (const char* present : {"PIP_CONFIG_FILE=/dev/null\n", "PIP_NO_INDEX=1\n",
                              "PIP_DISABLE_PIP_VERSION_CHECK=1\n", "PYTHONNOUSERSITE=1\n"}) {
    EXPECT_NE(env.find(present), std::string::npos) << present;
  }
  for (const char* absent : {"Pip_Foo=", "PIP_INDEX_URL=", "PYTHONPATH="}) {
    EXPECT_EQ(env.find(absent), std::string::npos) << absent;
  }
}

TEST_F(InstallCommandTest, StopKillsTheCommandAndWhatItStarted) {
  // run() blocks until the command ends, so the flag has to be set from another thread. The delay
  // gives the shell time to write the pid file that is read below.
  std::thread cancel([this] {
    std::this_thread::sleep_for(300ms);
    stop_ = true;
  });
  const auto started = std::chrono::steady_clock::now();
  // The sleep is a child of the shell. Killing the shell alone would leave it running for its 30
  // seconds, so its pid is kept for the check below.
  const Outcome r = run("sleep 30 & echo $! >" + (dir_.path() / "pid").string() + "; wait");
  cancel.join();
  EXPECT_EQ(r.kind, Outcome::Kind::stopped);
  EXPECT_EQ(r.failure, core::Failure::stopped());
  // Well under the 30 seconds of the sleep, so the return came from the stop and not from the
  // command's own end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  const std::string pid = lumivane::testing::read_text(dir_.path() / "pid");
  ASSERT_FALSE(pid.empty());
  // The grandchild is gone, or a zombie waiting for its new parent.
  EXPECT_TRUE(lumivane::testing::process_gone(std::stoi(pid)));
}

TEST_F(InstallCommandTest, AMissingProgramIsAStorageError) {
  // A program that cannot be started is reported as storage, while one that ran and failed is
  // reported as refused.
  const Outcome r = run_install_command({dir_.path() / "no-python", {}, log()}, stop_);
  EXPECT_EQ(r.failure, (core::Failure{core::FailureKind::storage,
                                      "Storage error: No such file or directory"}));
}

// A real offline installation: the system's Python stands in for the runtime part, a
// wheel made here is installed into a new environment by pip from the file alone, and
// the environment's interpreter imports it.
TEST(InstallWheels, BuildsAnEnvironmentOffline) {
  testing::StoreDir dir;
  const fs::path staging = dir.root() / "wheel";
  lumivane::testing::write_file(staging / "tinypkg" / "__init__.py", "VALUE = 42\n");
  lumivane::testing::write_file(staging / "tinypkg-1.0.dist-info" / "METADATA",
                                "Metadata-Version: 2.1\nName: tinypkg\nVersion: 1.0\n");
  lumivane::testing::write_file(
      staging / "tinypkg-1.0.dist-info" / "WHEEL",
      "Wheel-Version: 1.0\nGenerator: hand\nRoot-Is-Purelib: true\nTag: py3-none-any\n");
  // The rows leave hash and size empty, which pip accepts, so no digests need computing here.
  lumivane::testing::write_file(staging / "tinypkg-1.0.dist-info" / "RECORD",
                                "tinypkg/__init__.py,,\ntinypkg-1.0.dist-info/METADATA,,\n"
                                "tinypkg-1.0.dist-info/WHEEL,,\ntinypkg-1.0.dist-info/RECORD,,\n");
  const fs::path wheel_file = dir.root() / "tinypkg-1.0-py3-none-any.whl";
  // The zipfile command stores each folder under its own last name, which puts the package and its
  // dist-info at the top of the archive, where pip looks for them.
  ASSERT_TRUE(lumivane::testing::run_program({"/usr/bin/python3", "-m", "zipfile", "-c",
                                              wheel_file.string(), (staging / "tinypkg").string(),
                                              (staging / "tinypkg-1.0.dist-info").string()}));
  const std::string wheel = lumivane::testing::read_text(wheel_file);

  Catalog catalog;
  catalog.parts = {
      testing::part("python", InstallKind::unpack, {testing::file_entry("py.tgz", "p")}),
      testing::part("env", InstallKind::wheels,
                    {testing::file_entry("tinypkg-1.0-py3-none-any.whl", wheel)})};
  // The entry is relative to the part's folder. With /usr linked in as that folder below, it leads
  // to /usr/bin/python3.
  catalog.parts[0].entry["linux-x86_64"] = "bin/python3";
  catalog.parts[1].python = "python";
  // A reference into the vector: adding a part to the catalogue after this line could leave it
  // dangling.
  const Part& env = catalog.parts[1];
  dir.put(env.files.at("linux-x86_64")[0], wheel);
  std::atomic<bool> stop{false};

  // The wheel is already stored, so the missing runtime is the only thing that can fail here.
  const Outcome missing = install_part(dir.store(), catalog, env, stop);
  EXPECT_EQ(missing.failure,
            (core::Failure{core::FailureKind::refused, "Install the Python runtime first."}));

  // The system's installation as the runtime part's folder.
  fs::create_directories(dir.store().modelsDir / "parts");
  fs::create_directory_symlink("/usr", part_dir(dir.store(), "python"));
  // An index that pip must not turn to. The install environment drops this variable and sets
  // PIP_NO_INDEX=1, so the build has to succeed from the stored wheel.
  lumivane::testing::ScopedEnv index("PIP_INDEX_URL", "https://127.0.0.1:9/simple");
  const Outcome r = install_part(dir.store(), catalog, env, stop);
  ASSERT_TRUE(r.ok()) << r.failure.message << "\n"
                      << lumivane::testing::read_text(part_dir(dir.store(), "env") / "install.log");
  EXPECT_TRUE(part_installed(dir.store(), env));
  const fs::path python = venv_python_path(part_dir(dir.store(), "env") / "venv");
  EXPECT_TRUE(lumivane::testing::run_program(
      {python.string(), "-c", "import sys, tinypkg; sys.exit(0 if tinypkg.VALUE == 42 else 1)"}));

  // A changed copy leaves the first catalogue as it was, and the part is passed from that same
  // copy so that it carries the new name. A runtime the catalogue does not list is invalid_data,
  // while one that is listed but not installed was refused above.
  Catalog no_runtime = catalog;
  no_runtime.parts[1].python = "nowhere";
  EXPECT_EQ(install_part(dir.store(), no_runtime, no_runtime.parts[1], stop).failure,
            (core::Failure{core::FailureKind::invalid_data,
                           "The Python runtime is missing from the catalogue."}));
}

}  // namespace
}  // namespace lumivane::core::local
