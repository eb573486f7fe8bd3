/*
 * Checks the chunk stream from outside. Blocking reads give every byte in order, in reads bounded
 * by both the chunk and the buffer. The stream keeps its bytes after the caller's reference is
 * gone. Asynchronous reads on a private main loop finish, and a cancelled read fails without
 * losing data. drain and AsyncRead collect what the reads gave, for comparison with the source
 * text.
 */
#include "app/shell/chunk_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cairn::shell {
namespace {

GBytes* bytes_of(const std::string& text) { return g_bytes_new(text.data(), text.size()); }

std::string text_of(size_t size) {
  std::string text(size, '\0');
  // Each byte differs from its neighbour (the step is 7 or 8, never 26), so a skipped, repeated or
  // misplaced span changes the text.
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return text;
}

// The sizes of the reads that drain `stream` with a buffer of `buffer` bytes, and what they gave.
std::vector<gssize> drain(GInputStream* stream, size_t buffer, std::string& out) {
  std::vector<gssize> reads;
  std::vector<char> chunk(buffer);
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream, chunk.data(), chunk.size(), nullptr, &error);
    EXPECT_EQ(error, nullptr);
    // A read of 0 is the end of the stream; -1 is a failure, which the EXPECT above reports.
    if (n <= 0) break;
    reads.push_back(n);
    out.append(chunk.data(), static_cast<size_t>(n));
  }
  return reads;
}

TEST(ChunkStream, GivesEveryByteInOrderInReadsNoLargerThanAChunk) {
  struct Case {
    const char* name;
    size_t size, chunk, buffer;
    std::vector<gssize> reads;
  };
  // The last case is the view's: an 8,192-byte buffer and the default 3,968-byte chunk. Its 20,000
  // bytes give five full chunks (19,840 bytes) and a rest of 160.
  const Case cases[] = {
      {"empty", 0, 4, 8, {}},
      {"smaller than a chunk", 3, 4, 8, {3}},
      {"exactly a chunk", 4, 4, 8, {4}},
      {"chunks and a rest", 10, 4, 8, {4, 4, 2}},
      {"buffer smaller than a chunk", 10, 4, 3, {3, 3, 3, 1}},
      {"the view's buffer, the default chunk",
       20000,
       kChunkBytes,
       8192,
       {3968, 3968, 3968, 3968, 3968, 160}},
  };
  for (const Case& c : cases) {
    const std::string text = text_of(c.size);
    GBytes* bytes = bytes_of(text);
    GInputStream* stream = chunk_stream_new(bytes, c.chunk);
    // Dropping the test's reference here leaves the stream's own as the only one keeping the
    // bytes.
    g_bytes_unref(bytes);
    std::string out;
    EXPECT_EQ(drain(stream, c.buffer, out), c.reads) << c.name;
    EXPECT_EQ(out, text) << c.name;
    g_object_unref(stream);
  }
}

TEST(ChunkStream, KeepsItsBytesAliveUntilItGoes) {
  const std::string text = text_of(100);
  GBytes* bytes = bytes_of(text);
  GInputStream* stream = chunk_stream_new(bytes, 16);
  g_bytes_unref(bytes);
  std::string out;
  drain(stream, 64, out);
  EXPECT_EQ(out, text);
  g_object_unref(stream);
}

struct AsyncRead {
  std::string out;
  std::vector<char> buffer = std::vector<char>(8192);
  bool done = false;
  GMainLoop* loop = nullptr;
};

void read_next(GInputStream* stream, AsyncRead* read);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<AsyncRead*>(data);
  auto* stream = G_INPUT_STREAM(source);
  GError* error = nullptr;
  const gssize n = g_input_stream_read_finish(stream, result, &error);
  EXPECT_EQ(error, nullptr);
  if (n <= 0) {
    read->done = true;
    g_main_loop_quit(read->loop);
    return;
  }
  // The buffer is 8,192 bytes, so every read at or under kChunkBytes shows that the chunk, not the
  // buffer, set the size.
  EXPECT_LE(static_cast<size_t>(n), kChunkBytes);
  read->out.append(read->buffer.data(), static_cast<size_t>(n));
  read_next(stream, read);
}

void read_next(GInputStream* stream, AsyncRead* read) {
  g_input_stream_read_async(stream, read->buffer.data(), read->buffer.size(), G_PRIORITY_DEFAULT,
                            nullptr, on_read, read);
}

TEST(ChunkStream, ReadsAsTheViewDoesOnTheMainLoopWithoutAThread) {
  const std::string text = text_of(50000);
  GBytes* bytes = bytes_of(text);
  GInputStream* stream = chunk_stream_new(bytes);
  g_bytes_unref(bytes);
  ASSERT_TRUE(G_IS_POLLABLE_INPUT_STREAM(stream));
  EXPECT_TRUE(g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream)));

  GMainContext* context = g_main_context_new();
  // A fresh context is made the thread default so that the read's callbacks run on this loop.
  g_main_context_push_thread_default(context);
  AsyncRead read;
  read.loop = g_main_loop_new(context, FALSE);
  // GIO's default asynchronous read uses read_nonblocking and the stream's source for a stream
  // that can poll, so this runs without a worker thread.
  read_next(stream, &read);
  g_main_loop_run(read.loop);
  g_main_context_pop_thread_default(context);

  EXPECT_TRUE(read.done);
  EXPECT_EQ(read.out, text);
  g_main_loop_unref(read.loop);
  g_main_context_unref(context);
  g_object_unref(stream);
}

TEST(ChunkStream, ACancelledReadFailsAndGivesNothing) {
  GBytes* bytes = bytes_of("abcdef");
  GInputStream* stream = chunk_stream_new(bytes, 4);
  g_bytes_unref(bytes);
  GCancellable* cancellable = g_cancellable_new();
  g_cancellable_cancel(cancellable);
  char buffer[8];
  GError* error = nullptr;
  EXPECT_EQ(g_input_stream_read(stream, buffer, sizeof buffer, cancellable, &error), -1);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  g_error_free(error);
  std::string out;
  // The failed read moved nothing, so draining without the cancellable still gives all six bytes.
  drain(stream, 8, out);
  EXPECT_EQ(out, "abcdef");
  g_object_unref(cancellable);
  g_object_unref(stream);
}

}  // namespace
}  // namespace cairn::shell
