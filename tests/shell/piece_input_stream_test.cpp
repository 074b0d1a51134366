/*
 * Reads known bytes through piece_input_stream_new and checks how they are cut up. In the
 * asynchronous test read_next starts a read, on_read records its result and starts the next one,
 * and a main loop keeps this going until a read gives zero or fails. The blocking test needs no
 * loop.
 */
#include "shell/piece_input_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantoria::shell {
namespace {

struct AsyncReads {
  GMainLoop* loop;
  std::vector<char> buffer = std::vector<char>(8192);
  std::string received;
  std::vector<gssize> sizes;
};

void read_next(GInputStream* stream, AsyncReads* reads);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* reads = static_cast<AsyncReads*>(data);
  auto* stream = G_INPUT_STREAM(source);
  const gssize got = g_input_stream_read_finish(stream, result, nullptr);
  // Recorded before the check, so that the closing 0, or -1 for a failure, is in the list the test
  // compares.
  reads->sizes.push_back(got);
  if (got <= 0) {
    g_main_loop_quit(reads->loop);
    return;
  }
  // Copied out before the next read starts, because all reads share one buffer.
  reads->received.append(reads->buffer.data(), static_cast<std::size_t>(got));
  read_next(stream, reads);
}

void read_next(GInputStream* stream, AsyncReads* reads) {
  // The size WebKit asks for; the stream gives less.
  g_input_stream_read_async(stream, reads->buffer.data(), reads->buffer.size(), G_PRIORITY_DEFAULT,
                            nullptr, on_read, reads);
}

TEST(PieceInputStream, AsynchronousReadsGiveTheBytesInPiecesThenTheEnd) {
  std::string content(10'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7);
  GBytes* bytes = g_bytes_new(content.data(), content.size());
  GInputStream* stream = piece_input_stream_new(bytes, 3584);
  g_bytes_unref(bytes);

  GMainContext* context = g_main_context_new();
  // Asynchronous results go to the context that is the thread's default when a read starts, so
  // this comes before read_next, and the loop runs the same context.
  g_main_context_push_thread_default(context);
  AsyncReads reads{.loop = g_main_loop_new(context, FALSE)};
  read_next(stream, &reads);
  // Every read completes from the loop; a read that never did would leave it running.
  GSource* deadline = g_timeout_source_new_seconds(60);
  g_source_set_callback(
      deadline,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      reads.loop, nullptr);
  g_source_attach(deadline, context);
  g_main_loop_run(reads.loop);
  g_source_destroy(deadline);
  g_source_unref(deadline);

  // Two full pieces of 3584 make 7168 of the 10,000 bytes, 2832 remain, and 0 marks the end.
  EXPECT_EQ(reads.sizes, (std::vector<gssize>{3584, 3584, 2832, 0}));
  EXPECT_EQ(reads.received, content);

  g_main_loop_unref(reads.loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  g_object_unref(stream);
}

TEST(PieceInputStream, BlockingReadsToo) {
  GBytes* bytes = g_bytes_new_static("abcdefgh", 8);
  // Eight bytes in pieces of 3 come as 3, 3 and 2.
  GInputStream* stream = piece_input_stream_new(bytes, 3);
  g_bytes_unref(bytes);
  char buffer[16];
  gsize read = 0;
  // read_all loops over the short reads.
  ASSERT_TRUE(g_input_stream_read_all(stream, buffer, sizeof buffer, &read, nullptr, nullptr));
  EXPECT_EQ(std::string(buffer, read), "abcdefgh");
  EXPECT_EQ(g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr), 0);
  g_object_unref(stream);
}

}  // namespace
}  // namespace vantoria::shell
