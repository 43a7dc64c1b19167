# Logins whose clients give up at once:
#   python3 abandon_logins.py PORT COUNT BODY
# opens COUNT connections, sends each a whole POST /v1/l/login with BODY,
# then resets them all (SO_LINGER 0). Prints the milliseconds from the first
# connect to the last reset.
import socket
import struct
import sys
import time

port, count, body = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3].encode()
request = (b"POST /v1/l/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body)) + body
start = time.monotonic()
conns = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(request)
    conns.append(s)
for s in conns:
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()
print("%.0f" % ((time.monotonic() - start) * 1000))
