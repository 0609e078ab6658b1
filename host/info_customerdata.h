// camhost info's account of the customer data file the transform read.
#pragma once

#include <string>
#include <vector>

// Prints, from the trace lines of a transform's start, the data file read, the entries taken and
// each skipped line with its number and reason. False when the file had skipped lines or a file
// named by CAMLUMEN_CUSTOMER_DATA could not be read.
bool PrintCustomerData(const std::vector<std::string> &traceLines);
