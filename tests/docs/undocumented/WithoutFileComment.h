/* A header without its file comment: doxygen would pass over its undocumented names, so the
 * reference build refuses it. */
#ifndef OSTREL_TEST_WITHOUT_FILE_COMMENT_H
#define OSTREL_TEST_WITHOUT_FILE_COMMENT_H

int OstrelFunctionOfAnUndocumentedFile(int value);

#endif
