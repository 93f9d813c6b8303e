// Which way the schema documents built on this thread describe their
// records. As read (the default; operation parameters): a key with a
// default or an optional value is not required. As written (results, the
// state): every key that is always written is required, defaults or not.
#pragma once

namespace ovanti_serial {

// While one lives, the documents this thread builds describe what is written.
class DescribingWritten {
 public:
  DescribingWritten();
  ~DescribingWritten();
  DescribingWritten(const DescribingWritten&) = delete;
  DescribingWritten& operator=(const DescribingWritten&) = delete;

 private:
  bool was_;
};

bool describing_written();

}  // namespace ovanti_serial
