"""An independent reader and writer of the share file, written from its description with
python3-cryptography's AES-GCM:

    share_file_peer.py open FILE KEY OUT    decrypts FILE with KEY into OUT
    share_file_peer.py seal IN OUT          seals IN into OUT and prints the key
"""
import base64
import os
import struct
import sys
import uuid

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MAGIC = b"LVSHARE\0"
HEADER_PREFIX = b"lumivane-share-header-1"
CHUNK_PREFIX = b"lumivane-chunk-v1/"
CHUNK = 8 * 1024 * 1024


def chunk_aad(share_id, index):
    return CHUNK_PREFIX + share_id + b":" + str(index).encode()


def open_file(path, key_text, out):
    data = open(path, "rb").read()
    assert data[:8] == MAGIC
    (version,) = struct.unpack(">I", data[8:12])
    assert version == 1
    share_id = data[12:113]
    length, chunk, count = struct.unpack(">QII", data[113:129])
    assert chunk == CHUNK and count == -(-length // CHUNK)
    lengths = struct.unpack(">%dI" % count, data[129:129 + 4 * count])
    end = 129 + 4 * count
    key = base64.urlsafe_b64decode(key_text + "=")
    gcm = AESGCM(key)
    nonce, tag = data[end:end + 12], data[end + 12:end + 28]
    gcm.decrypt(nonce, tag, HEADER_PREFIX + data[:end])
    at, plain = end + 28, b""
    for i, stored in enumerate(lengths):
        block = data[at:at + stored]
        plain += gcm.decrypt(block[:12], block[12:], chunk_aad(share_id, i))
        at += stored
    assert at == len(data) and len(plain) == length
    open(out, "wb").write(plain)


def seal(path, out):
    plain = open(path, "rb").read()
    key = os.urandom(32)
    share_id = (os.urandom(32).hex() + "." + str(uuid.uuid4())).encode()
    count = -(-len(plain) // CHUNK)
    chunks = [plain[i * CHUNK:(i + 1) * CHUNK] for i in range(count)]
    header = MAGIC + struct.pack(">I", 1) + share_id + struct.pack(">QII", len(plain), CHUNK, count)
    header += b"".join(struct.pack(">I", len(c) + 28) for c in chunks)
    gcm = AESGCM(key)
    nonce = os.urandom(12)
    body = header + nonce + gcm.encrypt(nonce, b"", HEADER_PREFIX + header)
    for i, c in enumerate(chunks):
        nonce = os.urandom(12)
        body += nonce + gcm.encrypt(nonce, c, chunk_aad(share_id, i))
    open(out, "wb").write(body)
    print(base64.urlsafe_b64encode(key).decode().rstrip("="))


if __name__ == "__main__":
    if sys.argv[1] == "open":
        open_file(*sys.argv[2:5])
    else:
        seal(*sys.argv[2:4])
