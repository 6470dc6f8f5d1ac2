OPENQASM 2.0; include "qelib1.inc"; qreg q[3];
h q[0]; cx q[0],q[1];; t q[1]; // x q[2];
measure q[0] -> c[0]; ccx q[0], q[1], q[2];
