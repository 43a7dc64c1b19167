# Clients of big answers that read nothing:
#   python3 stalled_readers.py PORT COOKIE PATH COUNT SECONDS READY_FILE
# opens COUNT connections, sends each the GET, writes "COUNT opened" to
# READY_FILE, holds them for SECONDS without reading, then closes them.
import socket
import sys
import time

port, cookie, path, count, hold, ready = sys.argv[1:7]
conns = []
failed = 0
for _ in range(int(count)):
    try:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", int(port)))
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: %s\r\n\r\n" % (path, cookie)).encode())
        conns.append(s)
    except OSError:
        failed += 1
with open(ready, "w") as f:
    f.write("%d %d\n" % (len(conns), failed))
time.sleep(float(hold))
for s in conns:
    s.close()
