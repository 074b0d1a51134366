/*
 * Implements a GInputStream subclass whose reads copy out of a GBytes block, each cut to a fixed
 * piece size. The constructor function fills the instance right after g_object_new, and class_init
 * routes synchronous and asynchronous reads to the same read_piece. Both advance one offset, so a
 * stream is read once from front to back.
 */
#include "shell/piece_input_stream.h"

#include <algorithm>
#include <cstring>

namespace vantoria::shell {

namespace {

// `parent` has to stay the first member: GObject treats a pointer to the instance as a pointer to
// its base.
struct PieceInputStream {
  GInputStream parent;
  GBytes* bytes;
  std::size_t offset;
  std::size_t piece;
};

struct PieceInputStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(PieceInputStream, piece_input_stream, G_TYPE_INPUT_STREAM)

gssize read_piece(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  auto* self = reinterpret_cast<PieceInputStream*>(stream);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(self->bytes, &size));
  // The smallest of the caller's room, the piece limit and what is left. For 8000 bytes in pieces
  // of 3584, reads of 8192 give 3584, 3584, 832 and then 0, which means end of stream.
  const std::size_t length = std::min({count, self->piece, size - self->offset});
  std::memcpy(buffer, data + self->offset, length);
  self->offset += length;
  return static_cast<gssize>(length);
}

// A read from memory never waits: it is done at once, and its callback runs from the loop as
// GIO's asynchronous calls promise. (GInputStream's own asynchronous read would send each piece
// through a worker thread.)
void read_piece_async(GInputStream* stream, void* buffer, gsize count, int priority,
                      GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  GError* error = nullptr;
  // Checked before read_piece, so a cancelled read leaves the offset where it was.
  if (g_cancellable_set_error_if_cancelled(cancellable, &error))
    g_task_return_error(task, error);
  else
    g_task_return_int(task, read_piece(stream, buffer, count, cancellable, nullptr));
  g_object_unref(task);
}

gssize read_piece_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

void piece_input_stream_finalize(GObject* object) {
  g_bytes_unref(reinterpret_cast<PieceInputStream*>(object)->bytes);
  G_OBJECT_CLASS(piece_input_stream_parent_class)->finalize(object);
}

void piece_input_stream_class_init(PieceInputStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = piece_input_stream_finalize;
  GInputStreamClass* stream = G_INPUT_STREAM_CLASS(klass);
  stream->read_fn = read_piece;
  stream->read_async = read_piece_async;
  stream->read_finish = read_piece_finish;
}

void piece_input_stream_init(PieceInputStream*) {}

}  // namespace

GInputStream* piece_input_stream_new(GBytes* bytes, std::size_t piece) {
  auto* self = static_cast<PieceInputStream*>(g_object_new(piece_input_stream_get_type(), nullptr));
  // The stream's own reference, given back in finalize; the caller may drop its own at once.
  self->bytes = g_bytes_ref(bytes);
  self->offset = 0;
  self->piece = piece;
  return G_INPUT_STREAM(self);
}

}  // namespace vantoria::shell
