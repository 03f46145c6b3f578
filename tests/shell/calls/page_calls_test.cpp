// Page calls whose answer comes after dispatch has returned.
#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "shell/window/panel_window.h"

#include "shell/harness.h"

namespace zelvo::shell {
namespace {

TEST(PanelWindow, AnAnswerGivenAfterDispatchReturnedReachesThePage) {
  ASSERT_TRUE(spin_until(page_loaded));
  // The handler below keeps the answer of tts_available. It is given, or let go unanswered,
  // from a later turn of the loop or from a thread of its own, as the speech thread does.
  struct Case {
    bool on_thread;
    bool answered;
    const char* expected;
  };
  const Case cases[] = {
      {false, true, "\"given later\""},
      {true, true, "\"given later\""},
      {true, false, "\"internal error: the call was dropped unanswered\""},
  };
  for (const Case& c : cases) {
    static const Case* current;
    current = &c;
    g_timeout_add(200, +[](gpointer) -> gboolean {
      auto kept = std::move(g_kept);
      g_kept.clear();
      auto give = [kept = std::move(kept), answered = current->answered]() mutable {
        if (answered)
          for (auto& respond : kept) respond(Json("given later"));
        kept.clear();
      };
      if (current->on_thread)
        std::thread(std::move(give)).detach();
      else
        give();
      return G_SOURCE_REMOVE;
    }, nullptr);
    auto result = run_js(
        "try { return await window.__ZELVO_SHELL__.ipc.invoke('tts_available', {}); } catch (e) { return String(e); }");
    ASSERT_TRUE(result) << c.on_thread << c.answered;
    EXPECT_EQ(*result, c.expected) << "on thread " << c.on_thread << ", answered " << c.answered;
  }
}

}  // namespace
}  // namespace zelvo::shell
