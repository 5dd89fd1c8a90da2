// Keeps the cart count in the header in step after an item is added without a page load.
document.addEventListener('cart:changed', (event) => {
  const count = event.detail && event.detail.itemCount;
  if (typeof count !== 'number') return;
  for (const link of document.querySelectorAll('[data-cart-count]')) {
    link.dataset.cartCount = String(count);
    link.textContent = link.textContent.replace(/\(\d+\)/, `(${count})`);
  }
});
