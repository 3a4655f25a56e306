/* A Modbus slave for the tests and the benchmark, built on libmodbus: serves
 * holding and input registers over TCP on loopback or over RTU on a serial
 * line, and answers requests for a few start registers with faults, in the
 * manner of libmodbus's own test server.
 *
 *   modbus_test_server tcp [delay_ms [port]] prints "READY <port>"
 *   modbus_test_server rtu <device> <slave>  prints "READY"
 *
 * Register map (holding and input registers 0..199):
 *   holding[i] = i * 257 + 1 (mod 65536), input[i] = 0x8000 | i, except
 *   holding[10..11] = 10.0f, holding[20..23] = 1234.5, holding[30] = 0xFFFE,
 *   holding[40..43] = 0x0123456789ABCDEF, all sent big-endian; coils and
 *   discrete inputs 0..15 alternate 1, 0, 1, ...
 * Fault start registers (functions 3 and 4):
 *   1000 no reply; 1001 exception 4; 1002 exception 0x0B;
 *   1003 reply from another slave/unit; 1004 bad CRC (RTU) or another
 *   transaction identifier (TCP); 1005 short frame (one data byte missing);
 *   1006 reply sent slowly in pieces; 1007 reply after delay_ms (TCP);
 *   1008 byte count for one register more than asked.
 * Register values of the fault replies are those of register 0 onwards. */
#include <errno.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum {
  kRegisters = 200,
  kNoReply = 1000,
  kException4 = 1001,
  kException0B = 1002,
  kWrongSlave = 1003,
  kBadCheck = 1004,
  kShortFrame = 1005,
  kSlow = 1006,
  kDelayed = 1007,
  kWrongCount = 1008,
};

static int is_tcp;
static int delay_ms = 600;
static modbus_mapping_t *mapping;

static void sleep_ms(int ms) {
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

static uint16_t crc16(const uint8_t *p, int n) {
  uint16_t crc = 0xFFFF;
  for (int i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

static void write_all(int fd, const uint8_t *p, int n, int piece, int gap_ms) {
  int done = 0;
  while (done < n) {
    int chunk = piece > 0 && n - done > piece ? piece : n - done;
    ssize_t w = write(fd, p + done, chunk);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += (int)w;
    if (gap_ms > 0 && done < n) sleep_ms(gap_ms);
  }
}

static void fill_map(void) {
  for (int i = 0; i < 16; ++i) {
    mapping->tab_bits[i] = (uint8_t)(i % 2 == 0);
    mapping->tab_input_bits[i] = (uint8_t)(i % 2 == 0);
  }
  for (int i = 0; i < kRegisters; ++i) {
    mapping->tab_registers[i] = (uint16_t)(i * 257 + 1);
    mapping->tab_input_registers[i] = (uint16_t)(0x8000 | i);
  }
  /* 10.0f = 0x41200000 */
  mapping->tab_registers[10] = 0x4120;
  mapping->tab_registers[11] = 0x0000;
  /* 1234.5 = 0x40934A0000000000 */
  mapping->tab_registers[20] = 0x4093;
  mapping->tab_registers[21] = 0x4A00;
  mapping->tab_registers[22] = 0x0000;
  mapping->tab_registers[23] = 0x0000;
  mapping->tab_registers[30] = 0xFFFE;
  mapping->tab_registers[40] = 0x0123;
  mapping->tab_registers[41] = 0x4567;
  mapping->tab_registers[42] = 0x89AB;
  mapping->tab_registers[43] = 0xCDEF;
}

/* Sends a hand-made reply for a fault register. */
static void fault_reply(modbus_t *ctx, const uint8_t *req, int fd, int start, int count) {
  const int h = modbus_get_header_length(ctx);
  const uint8_t function = req[h];
  const uint16_t *table =
      function == 4 ? mapping->tab_input_registers : mapping->tab_registers;
  uint8_t pdu[260];
  int n = 0;
  pdu[n++] = function;
  int data_bytes = 2 * count;
  if (start == kWrongCount) data_bytes += 2;
  if (data_bytes > 250) data_bytes = 250;
  pdu[n++] = (uint8_t)data_bytes;
  for (int i = 0; i < data_bytes / 2; ++i) {
    pdu[n++] = (uint8_t)(table[i % kRegisters] >> 8);
    pdu[n++] = (uint8_t)table[i % kRegisters];
  }
  if (start == kShortFrame) --n;

  uint8_t frame[300];
  int len = 0;
  if (is_tcp) {
    uint16_t tid = (uint16_t)(req[0] << 8 | req[1]);
    if (start == kBadCheck) tid = (uint16_t)(tid + 1);
    frame[len++] = (uint8_t)(tid >> 8);
    frame[len++] = (uint8_t)tid;
    frame[len++] = 0;
    frame[len++] = 0;
    frame[len++] = (uint8_t)((n + 1) >> 8);
    frame[len++] = (uint8_t)(n + 1);
    frame[len++] = (uint8_t)(req[6] + (start == kWrongSlave ? 1 : 0));
    memcpy(frame + len, pdu, n);
    len += n;
  } else {
    frame[len++] = (uint8_t)(req[0] + (start == kWrongSlave ? 1 : 0));
    memcpy(frame + len, pdu, n);
    len += n;
    uint16_t crc = crc16(frame, len);
    if (start == kBadCheck) crc ^= 0x5555;
    frame[len++] = (uint8_t)crc;
    frame[len++] = (uint8_t)(crc >> 8);
  }
  if (start == kSlow) {
    /* About 1200 baud: one byte every 9 ms (TCP: three segments). */
    if (is_tcp)
      write_all(fd, frame, len, len / 3 + 1, 30);
    else
      write_all(fd, frame, len, 1, 9);
    return;
  }
  if (start == kDelayed) sleep_ms(delay_ms);
  write_all(fd, frame, len, 0, 0);
}

/* Answers one received request. */
static void answer(modbus_t *ctx, const uint8_t *req, int rc, int fd) {
  const int h = modbus_get_header_length(ctx);
  const uint8_t function = req[h];
  const int start = req[h + 1] << 8 | req[h + 2];
  const int count = req[h + 3] << 8 | req[h + 4];
  if (function == 3 || function == 4) {
    switch (start) {
      case kNoReply:
        return;
      case kException4:
        modbus_reply_exception(ctx, req, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
        return;
      case kException0B:
        modbus_reply_exception(ctx, req, MODBUS_EXCEPTION_GATEWAY_TARGET);
        return;
      case kWrongSlave:
      case kBadCheck:
      case kShortFrame:
      case kSlow:
      case kDelayed:
      case kWrongCount:
        fault_reply(ctx, req, fd, start, count);
        return;
      default:
        break;
    }
  }
  modbus_reply(ctx, req, rc, mapping);
}

static int serve_tcp(int port) {
  modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
  if (!ctx) return 1;
  int listener = modbus_tcp_listen(ctx, 8);
  if (listener < 0) return 1;
  struct sockaddr_in addr;
  socklen_t alen = sizeof addr;
  if (getsockname(listener, (struct sockaddr *)&addr, &alen) != 0) return 1;
  printf("READY %d\n", ntohs(addr.sin_port));
  fflush(stdout);

  struct pollfd fds[64];
  int nfds = 1;
  fds[0].fd = listener;
  fds[0].events = POLLIN;
  uint8_t req[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    if (poll(fds, nfds, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (fds[0].revents & POLLIN) {
      int s = accept(listener, NULL, NULL);
      if (s >= 0 && nfds < 64) {
        fds[nfds].fd = s;
        fds[nfds].events = POLLIN;
        fds[nfds].revents = 0;
        ++nfds;
      } else if (s >= 0) {
        close(s);
      }
    }
    for (int i = 1; i < nfds; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      modbus_set_socket(ctx, fds[i].fd);
      int rc = modbus_receive(ctx, req);
      if (rc > 0) {
        answer(ctx, req, rc, fds[i].fd);
      } else if (rc == -1) {
        close(fds[i].fd);
        fds[i] = fds[nfds - 1];
        --nfds;
        --i;
      }
    }
  }
}

static int serve_rtu(const char *device, int slave) {
  modbus_t *ctx = modbus_new_rtu(device, 115200, 'N', 8, 1);
  if (!ctx) return 1;
  modbus_set_slave(ctx, slave);
  /* After a request for another slave, libmodbus takes the next frame on the
   * line for that slave's reply and ignores it, for as long as its response
   * time-out. A slave the tests address may never answer; with libmodbus's
   * 500 ms, equal to the master's own time-out, the master's next request
   * could land inside that window and be swallowed. */
  modbus_set_response_timeout(ctx, 0, 50000);
  if (modbus_connect(ctx) != 0) {
    fprintf(stderr, "connect %s: %s\n", device, modbus_strerror(errno));
    return 1;
  }
  printf("READY\n");
  fflush(stdout);
  uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
  for (;;) {
    int rc = modbus_receive(ctx, req);
    if (rc > 0) {
      answer(ctx, req, rc, modbus_get_socket(ctx));
    } else if (rc == -1 && errno != EMBBADCRC && errno != EMBBADDATA && errno != ETIMEDOUT &&
               errno != EINTR && errno != EMBBADSLAVE) {
      fprintf(stderr, "receive: %s\n", modbus_strerror(errno));
      return 1;
    }
  }
}

int main(int argc, char **argv) {
  /* Never outlive the test that started us. */
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  signal(SIGPIPE, SIG_IGN);
  mapping = modbus_mapping_new(16, 16, kRegisters, kRegisters);
  if (!mapping) return 1;
  fill_map();
  if (argc >= 2 && strcmp(argv[1], "tcp") == 0) {
    is_tcp = 1;
    if (argc >= 3) delay_ms = atoi(argv[2]);
    return serve_tcp(argc >= 4 ? atoi(argv[3]) : 0);
  }
  if (argc >= 4 && strcmp(argv[1], "rtu") == 0) return serve_rtu(argv[2], atoi(argv[3]));
  fprintf(stderr, "usage: modbus_test_server tcp [delay_ms] | rtu <device> <slave>\n");
  return 2;
}
