// Stand-in for the part of Darwin's Mach interface the probe uses (probe_media.mm: the process's
// memory footprint). No Apple reference page documents these calls; they are declared in the
// form the code uses them, as the manual pages of task_info and mach_task_self give them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int kern_return_t;
typedef unsigned int mach_port_t;
typedef mach_port_t task_t;
typedef unsigned int natural_t;
typedef natural_t mach_msg_type_number_t;
typedef natural_t task_flavor_t;
typedef int* task_info_t;

#define KERN_SUCCESS 0

// The flavour of task_info that gives the footprint; only the member used is declared (its
// count, in natural_t units, is what the call is told).
#define TASK_VM_INFO 22
typedef struct task_vm_info {
  uint64_t phys_footprint;
} task_vm_info_data_t;
#define TASK_VM_INFO_COUNT \
  ((mach_msg_type_number_t)(sizeof(task_vm_info_data_t) / sizeof(natural_t)))

task_t mach_task_self(void);
kern_return_t task_info(task_t target_task, task_flavor_t flavor, task_info_t task_info_out,
                        mach_msg_type_number_t* task_info_outCnt);

#ifdef __cplusplus
}
#endif
