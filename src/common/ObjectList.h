#pragma once
// The doubly linked list used for the program's lists (entries, groups, sections, histories,
// open dialogs, sites, tasks). Element access by index is answered from a remembered node when
// the index equals it or lies next to it, otherwise by walking from the head.
// Not thread-safe: the owner's lock guards it, and even a lookup moves the remembered node.

#include <cstddef>
#include <memory>
#include <utility>

namespace torvik {

template <typename T> class ObjectList {
    struct Node {
        T Value;
        Node* Prev = nullptr;
        Node* Next = nullptr;
    };

  public:
    ObjectList() = default;
    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;
    ~ObjectList() { Clear(); }

    size_t Count() const { return count_; }
    bool IsEmpty() const { return count_ == 0; }

    void Append(T value) {
        Node* node = new Node{std::move(value), tail_, nullptr};
        (tail_ ? tail_->Next : head_) = node;
        tail_ = node;
        ++count_;
    }

    void InsertAtHead(T value) {
        Node* node = new Node{std::move(value), nullptr, head_};
        (head_ ? head_->Prev : tail_) = node;
        head_ = node;
        ++count_;
        if (remembered_)
            ++rememberedIndex_;
    }

    // Valid for index < Count().
    T& At(size_t index) {
        Node* node = nullptr;
        if (remembered_ && index == rememberedIndex_) {
            node = remembered_;
        } else if (remembered_ && index + 1 == rememberedIndex_) {
            node = remembered_->Prev;
        } else if (remembered_ && index == rememberedIndex_ + 1) {
            node = remembered_->Next;
        } else {
            node = head_;
            for (size_t i = 0; i < index; ++i)
                node = node->Next;
        }
        remembered_ = node;
        rememberedIndex_ = index;
        return node->Value;
    }

    // Index of the last element equal to value, searched from the tail; -1 when absent.
    long IndexOf(const T& value) const {
        long index = static_cast<long>(count_) - 1;
        for (Node* n = tail_; n; n = n->Prev, --index)
            if (n->Value == value)
                return index;
        return -1;
    }

    // Removes the last element equal to value; false when absent.
    bool Remove(const T& value) {
        for (Node* n = tail_; n; n = n->Prev) {
            if (n->Value == value) {
                Unlink(n);
                return true;
            }
        }
        return false;
    }

    bool RemoveAt(size_t index) {
        if (index >= count_)
            return false;
        At(index);
        Unlink(remembered_);
        return true;
    }

    void Clear() {
        Node* n = head_;
        while (n) {
            Node* next = n->Next;
            delete n;
            n = next;
        }
        head_ = tail_ = remembered_ = nullptr;
        count_ = rememberedIndex_ = 0;
    }

    template <typename F> void ForEach(F&& f) {
        for (Node* n = head_; n; n = n->Next)
            f(n->Value);
    }
    template <typename F> void ForEach(F&& f) const {
        for (const Node* n = head_; n; n = n->Next)
            f(n->Value);
    }

  private:
    void Unlink(Node* n) {
        (n->Prev ? n->Prev->Next : head_) = n->Next;
        (n->Next ? n->Next->Prev : tail_) = n->Prev;
        delete n;
        --count_;
        remembered_ = nullptr;
        rememberedIndex_ = 0;
    }

    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    Node* remembered_ = nullptr;
    size_t rememberedIndex_ = 0;
    size_t count_ = 0;
};

} // namespace torvik
