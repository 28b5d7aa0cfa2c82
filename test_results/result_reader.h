// The test-result reader: asks the car, through the link to the car, for
// what one of the three test-result screens shows, one request at a time,
// and keeps what it decoded.
//
//   Monitoreo Continuo     "0101" (readiness of every unit), then "07"
//                          (pending codes, into the trouble-code list with
//                          their definitions)
//   Monitoreo No Continuo  "atdpn" (CAN or not), "0101", then service 06:
//                          on CAN the support masks "0600", "0620" ... and
//                          each supported monitor ID; on K-line the same
//                          masks name test IDs, asked for in the older layout
//   Sensores de Oxigeno    "atdpn"; on CAN the masks and monitor IDs 01-10
//                          of service 06; otherwise service 05: "0500SS"
//                          (the tests of sensor SS), then "05TTSS" per test
//
// A request the car does not support (NO DATA, a negative answer, nothing
// readable) is no error: what it would have given is simply not there, and
// the screens say so. Other error replies are retried on the link's retry
// budget, then alerted; a time-out, a port that is not ready and "UNABLE TO
// CONNECT" end the read with their alerts.
//
// Nothing here waits: the screen starts a read with result_reader_start and
// gives the reader an idle step on every idle message.
#pragma once

#include "test_results/readiness.h"
#include "test_results/test_records.h"

enum ResultMode { RESULTS_CONTINUOUS = 0, RESULTS_NON_CONTINUOUS = 1, RESULTS_OXYGEN = 2 };

enum {
    RESULT_MAX_UNITS = 8,
    RESULT_MAX_RECORDS = 256,
    RESULT_MAX_OXYGEN = 8 * 10,
    RESULT_REPLY_TIMEOUT_MS = 3400
};

// What the last read found. `read_done` says the read ran to its end; the
// *_answered flags say whether the car gave anything for that part.
struct TestResults {
    ResultMode mode;
    bool read_done;
    bool is_can;                    // the chip names a CAN protocol

    int unit_count;                 // units that answered "0101"
    Readiness units[RESULT_MAX_UNITS];

    bool pending_answered;          // "07" was answered with codes or none
    int pending_count;              // pending codes decoded into the code list

    bool tests_answered;            // service 06 (or 05) gave at least one result
    MonitorSupport support;         // service 06 masks (MIDs, or TIDs on K-line)
    int record_count;
    TestRecord records[RESULT_MAX_RECORDS];
    int legacy_count;
    LegacyTestRecord legacy[RESULT_MAX_RECORDS];
    int oxygen_count;
    OxygenTestResult oxygen[RESULT_MAX_OXYGEN];
};

struct ResultReaderStatus {
    bool reading;          // a read is under way
    const char *request;   // the request out or due, or null
    int retries_left;
};

ResultReaderStatus result_reader_status();
const TestResults *test_results();

// The screen of `mode` opens: nothing read, nothing in flight.
void result_reader_open(ResultMode mode);
// Starts a read; what an earlier one found is forgotten.
void result_reader_start();
// One idle step. Returns non-zero when what the screen shows has changed.
int result_reader_step();
// The screen closes: a reply still awaited is no longer wanted.
void result_reader_let_go();

// The monitor IDs a screen shows: the oxygen sensors (01-10) for "Sensores de
// Oxigeno", every non-continuous monitor for "Monitoreo No Continuo".
bool mid_belongs_to(ResultMode mode, int mid);

// Merges the readiness of every unit into one: a monitor is supported when a
// unit supports it, incomplete when a unit that supports it has not completed
// it; the MIL is on when a unit says so and the codes are summed. False when
// no unit answered.
bool merged_readiness(const TestResults *results, Readiness *out);
