// USB-TMC link: the character device of the USB gadget's test-and-measurement
// class driver (/dev/usbtmc) read into the link "USB", answers written back.
#pragma once

#include <cstdint>

#include "comm/kxdevlink.h"

struct scpi_link;

inline constexpr const char* KXUSB_DEVICE = "/dev/usbtmc";
// Driver requests and length flags.
inline constexpr unsigned long KXUSB_IOCTL_SET_SN = 0xD101;   // serial number text (fallback mode)
inline constexpr std::uint32_t KXUSB_WRITE_MORE = 0x40000000; // the message goes on after this write
inline constexpr int KXUSB_FLUSH_PIECE = 1024;

extern KxDevLink kxusb;

// Opens the device: 0, or -1 (message on standard output).
int kxusb_open(KxDevLink* rec, const char* path);
// Drops what the driver holds for us.
void kxusb_flush(KxDevLink* rec);
// One step of the reader thread: 0, or -1 when the driver has halted (the thread ends).
int kxusb_handle(KxDevLink* rec, scpi_link* link);
// Writes the pending answer: the more-follows flag, or -1 after a failed write.
int kxusb_write(KxDevLink* rec, scpi_link* link);
void kxusb_check_connection(KxDevLink* rec, scpi_link* link, int data);
int kxusb_read(KxDevLink* rec, int size, char* buffer);
void kxusb_close(KxDevLink* rec);
