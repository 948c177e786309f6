/**
 * @file Undocumented.h
 * @brief A header whose one function lacks its documentation: the reference build must name it.
 */
#ifndef OSTREL_TEST_UNDOCUMENTED_H
#define OSTREL_TEST_UNDOCUMENTED_H

/**
 * @brief A documented function, which must not be named.
 * @param value any value.
 * @return the value.
 */
int OstrelDocumentedFunction(int value);

int OstrelUndocumentedFunction(int value);

#endif
