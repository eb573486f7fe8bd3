/*
 * Defines a GInputStream subclass that hands out the bytes of one GBytes from a moving offset,
 * each read giving at most `chunk` bytes, and fewer when the caller's buffer or the rest is
 * smaller. Blocking and non-blocking reads both go through read_chunk, so they share one offset.
 * The pollable interface reports the stream as always readable, so asynchronous reads need no
 * thread. The stream holds a reference to its bytes until it is finalized.
 */
#include "app/shell/chunk_stream.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

struct ChunkStream {
  GInputStream parent;
  GBytes* bytes;
  size_t offset;
  size_t chunk;
};

struct ChunkStreamClass {
  GInputStreamClass parent_class;
};

void chunk_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(ChunkStream, chunk_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM,
                                              chunk_stream_pollable_init))

ChunkStream* as_chunk_stream(gpointer stream) {
  return G_TYPE_CHECK_INSTANCE_CAST(stream, chunk_stream_get_type(), ChunkStream);
}

gssize read_chunk(ChunkStream* self, void* buffer, gsize count) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(self->bytes, &size));
  // The third bound keeps offset at or below size; once offset reaches size, n is 0, which readers
  // take as the end. For 10 bytes, chunk 4 and buffer 8, the reads give 4, 4, 2, then 0.
  const gsize n = std::min({count, self->chunk, size - self->offset});
  if (n > 0) std::memcpy(buffer, data + self->offset, n);
  self->offset += n;
  return static_cast<gssize>(n);
}

gssize chunk_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                         GError** error) {
  // A cancelled read fails before touching the offset, so a later read still starts where it was.
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  return read_chunk(as_chunk_stream(stream), buffer, count);
}

gssize chunk_stream_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count,
                                     GError**) {
  return read_chunk(as_chunk_stream(stream), buffer, count);
}

gboolean chunk_stream_can_poll(GPollableInputStream*) { return TRUE; }
gboolean chunk_stream_is_readable(GPollableInputStream*) { return TRUE; }

// Always readable: a source that is ready at once, as GMemoryInputStream's.
GSource* chunk_stream_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  // A 0 ms timeout as the child source makes the pollable source dispatch on the loop's next pass.
  // The parent source holds its own reference, so this one is dropped.
  GSource* ready = g_timeout_source_new(0);
  GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
  g_source_unref(ready);
  return source;
}

void chunk_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = chunk_stream_can_poll;
  iface->is_readable = chunk_stream_is_readable;
  iface->create_source = chunk_stream_create_source;
  iface->read_nonblocking = chunk_stream_read_nonblocking;
}

void chunk_stream_finalize(GObject* object) {
  g_bytes_unref(as_chunk_stream(object)->bytes);
  G_OBJECT_CLASS(chunk_stream_parent_class)->finalize(object);
}

void chunk_stream_class_init(ChunkStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = chunk_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = chunk_stream_read;
}

void chunk_stream_init(ChunkStream* self) {
  self->bytes = nullptr;
  self->offset = 0;
  self->chunk = 0;
}

}  // namespace

namespace cairn::shell {

GInputStream* chunk_stream_new(GBytes* bytes, size_t chunk) {
  // With a chunk of 0 every read would give 0 bytes, which reads as an empty stream.
  assert(chunk > 0);
  auto* stream = static_cast<ChunkStream*>(g_object_new(chunk_stream_get_type(), nullptr));
  stream->bytes = g_bytes_ref(bytes);
  stream->chunk = chunk;
  return G_INPUT_STREAM(stream);
}

}  // namespace cairn::shell
