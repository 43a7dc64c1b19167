# A client of one big answer that behaves badly on purpose:
#   python3 big_reader.py PORT COOKIE PATH stop|close BYTES SECONDS
# reads BYTES of the answer, then stops reading for SECONDS (stop) or closes
# the connection (close). Prints the bytes read and, for stop, whether the
# service dropped the connection meanwhile.
import socket
import sys
import time

port, cookie, path, mode, want, hold = sys.argv[1:7]
s = socket.create_connection(("127.0.0.1", int(port)))
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: %s\r\n\r\n" % (path, cookie)).encode())
got = 0
while got < int(want):
    b = s.recv(65536)
    if not b:
        break
    got += len(b)
if mode == "close":
    s.close()
    print(got, "closed")
    sys.exit(0)
time.sleep(float(hold))
# Whatever the kernel still holds, then the end (or a reset) of the connection.
s.settimeout(5)
dropped = "no"
try:
    while True:
        b = s.recv(1 << 20)
        if not b:
            dropped = "yes (closed)"
            break
        got += len(b)
except ConnectionResetError:
    dropped = "yes (reset)"
except socket.timeout:
    dropped = "no"
print(got, "dropped:", dropped)
