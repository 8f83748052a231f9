// Stream types and the protocol versions that serialized records consult to
// choose their fields.
#ifndef TAVRIN_BASE_VERSION_H
#define TAVRIN_BASE_VERSION_H

/** Type bits of a stream: where its bytes go. */
enum
{
    STREAM_NETWORK = (1 << 0), //!< the bytes travel between peers
    STREAM_DISK = (1 << 1),    //!< the bytes are stored (database values, files)
    STREAM_HASH = (1 << 2),    //!< the bytes feed a hash; records leave out hash-excluded fields
};

/** The node's own peer protocol version. */
static const int PROTOCOL_VERSION = 70015;

/** The version of the stream that writes an outgoing message header. */
static const int INIT_PROTO_VERSION = 209;

#endif
