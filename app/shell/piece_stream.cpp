/*
 * Provides a GInputStream over a GBytes that hands out at most `piece` bytes for each read,
 * blocking or not, so whoever reads it gets the data in slices of that size. The stream takes a
 * reference on the bytes in piece_stream_new and drops it in finalize. Its pollable side always
 * reports readable, with a source that fires at once, and a read at the end returns 0, which GIO
 * takes as end of stream.
 */
#include "app/shell/piece_stream.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

struct PieceStream {
  GInputStream parent;
  GBytes* bytes;
  // The number of bytes already handed out; it never passes the size of the bytes.
  size_t offset;
  size_t piece;
};

struct PieceStreamClass {
  GInputStreamClass parent_class;
};

void piece_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(PieceStream, piece_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM,
                                              piece_stream_pollable_init))

PieceStream* as_piece_stream(gpointer stream) {
  return G_TYPE_CHECK_INSTANCE_CAST(stream, piece_stream_get_type(), PieceStream);
}

gssize read_piece(PieceStream* self, void* buffer, gsize count) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(self->bytes, &size));
  // For example, 10,000 bytes in pieces of 4,096, read into a 65,536-byte buffer, come out as
  // 4,096, then 4,096, then 1,808, then 0.
  const gsize n = std::min({count, self->piece, size - self->offset});
  if (n > 0) std::memcpy(buffer, data + self->offset, n);
  self->offset += n;
  return static_cast<gssize>(n);
}

gssize piece_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                         GError** error) {
  // Only the blocking read checks cancellation; the nonblocking read has no error path.
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  return read_piece(as_piece_stream(stream), buffer, count);
}

gssize piece_stream_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count,
                                     GError**) {
  return read_piece(as_piece_stream(stream), buffer, count);
}

gboolean piece_stream_can_poll(GPollableInputStream*) { return TRUE; }
gboolean piece_stream_is_readable(GPollableInputStream*) { return TRUE; }

// Always readable: a source that is ready at once, as GMemoryInputStream's.
GSource* piece_stream_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  // A zero timeout fires on the next main-loop iteration, so polling this stream never waits.
  GSource* ready = g_timeout_source_new(0);
  GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
  g_source_unref(ready);
  return source;
}

void piece_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = piece_stream_can_poll;
  iface->is_readable = piece_stream_is_readable;
  iface->create_source = piece_stream_create_source;
  iface->read_nonblocking = piece_stream_read_nonblocking;
}

void piece_stream_finalize(GObject* object) {
  g_bytes_unref(as_piece_stream(object)->bytes);
  G_OBJECT_CLASS(piece_stream_parent_class)->finalize(object);
}

void piece_stream_class_init(PieceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = piece_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = piece_stream_read;
}

void piece_stream_init(PieceStream* self) {
  self->bytes = nullptr;
  self->offset = 0;
  self->piece = 0;
}

}  // namespace

namespace cairn::shell {

GInputStream* piece_stream_new(GBytes* bytes, size_t piece) {
  // A piece of 0 would make every read return 0 and end the stream at once.
  assert(piece > 0);
  auto* stream = static_cast<PieceStream*>(g_object_new(piece_stream_get_type(), nullptr));
  // Takes a reference of its own; the caller keeps theirs.
  stream->bytes = g_bytes_ref(bytes);
  stream->piece = piece;
  return G_INPUT_STREAM(stream);
}

}  // namespace cairn::shell
