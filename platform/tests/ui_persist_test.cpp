// The launcher's persistence opener: a workspace directory adapted to the frame loop.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>

#include "vesk_ui/persist.h"

namespace {

namespace fs = std::filesystem;

TEST(WorkspaceDocumentHost, FramesPersistAndOtherProcessesWake) {
  fs::path dir = fs::temp_directory_path() / ("vesk-persist-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  {
    auto a = vesk_ui::persist::open_dir(dir);
    auto b = vesk_ui::persist::open_dir(dir);
    ASSERT_TRUE(a && b);
    auto* host_a = dynamic_cast<vesk_ui::persist::WorkspaceDocumentHost*>(a->get());
    auto* host_b = dynamic_cast<vesk_ui::persist::WorkspaceDocumentHost*>(b->get());
    ASSERT_TRUE(host_a && host_b);
    ASSERT_TRUE(host_a->doc().put(vesk_doc::ROOT, "greeting", std::string("hello")));
    host_a->frame_done();

    if (host_b->wake_fd() >= 0) {
      pollfd p{host_b->wake_fd(), POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, 5000), 1);
    }
    EXPECT_TRUE(host_b->poll_changes());
    auto value = host_b->doc().get(vesk_doc::ROOT, "greeting");
    ASSERT_TRUE(value);
    EXPECT_EQ(std::get<std::string>(*value), "hello");
    host_b->flush();
  }
  auto again = vesk_ui::persist::open_dir(dir);
  ASSERT_TRUE(again);
  auto* host = dynamic_cast<vesk_ui::persist::WorkspaceDocumentHost*>(again->get());
  EXPECT_EQ(std::get<std::string>(*host->doc().get(vesk_doc::ROOT, "greeting")), "hello");
  fs::remove_all(dir);

  auto bad = vesk_ui::persist::open_dir("/proc/version/nope");
  EXPECT_FALSE(bad);
}

}  // namespace
